#pragma once
// Region descriptions (plain "circle 10 10 3 2" lines, or the viewers'
// "circle(10,10,3)" style) painted onto a 16-bit region image.
#include <istream>
#include <string>
#include <string_view>

namespace photbinner {

// Fills the nx x ny image with fill and paints the description: a file name
// (no blank, no "("; an optional "file:" prefix) or the region text itself,
// which is parsed from memory. Fatal errors: status 1 (file not readable) or
// 2 (unknown shape, wrong field count).
void make_region_image_(short* image, int nx, int ny, std::string_view description, int fill);

// Paints every line of the stream, later lines over earlier ones.
void make_region_image_0(short* image, int nx, int ny, std::istream& in);

// A parenthesised line rewritten in the plain style ("(", ")", "," and "+"
// blanked, lower-cased, "  1" appended); 1 when it held a "(", else 0 and
// the line is left as it was.
int saoimage2reg(std::string& line);

// One sector whose angles do not wrap (a1 < phi <= a2, degrees).
void make_sector(short* image, int nx, int ny, float x, float y, float r1, float r2, float a1,
                 float a2, short value);

// Nearest integer, halves rounded down (2.5 -> 2, -2.5 -> -3).
long long nint(float x);

}  // namespace photbinner
