#pragma once
// Small helpers shared by the calibration readers (internal to the library).
#include <fstream>
#include <string>
#include <string_view>

namespace calib::detail {

// Opens a text calibration file that must exist; a file that cannot be opened
// stops the run with a message naming it.
void open_text_or_stop(const std::string& file, std::ifstream& in);

// The first line of a text table, cut to the given width ("" at end of file).
std::string first_line(std::ifstream& in, std::size_t width);

// Nearest integer, halves away from zero.
int nint(float v);

}  // namespace calib::detail
