#pragma once
// The Fortran-style line layouts of the suite's messages.
//
// Free format: a line begins with one blank; text items stand as they are,
// directly after a preceding text item; every number is preceded by one blank
// (none added when the text before it ends in a blank) and written in the
// shortest form that reads back as the same value; a text after a number is
// set off by one blank.
//
// Fixed format: Iw, Iw.m and Fw.d fields; a number too wide for its field
// becomes w asterisks.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace util {

class FreeLine {
 public:
  FreeLine& operator<<(std::string_view text);
  FreeLine& operator<<(const char* text) { return *this << std::string_view(text); }
  FreeLine& operator<<(const std::string& text) { return *this << std::string_view(text); }
  FreeLine& operator<<(int v);
  FreeLine& operator<<(long v);
  FreeLine& operator<<(long long v);
  FreeLine& operator<<(float v);
  FreeLine& operator<<(double v);
  FreeLine& operator<<(bool v);  // Fortran logical: T or F
  const std::string& str() const { return line_; }

 private:
  void number(std::string_view repr);
  std::string line_ = " ";
  bool last_was_number_ = false;
};

// Shortest text that reads back as the same value.
std::string free_number(float v);
std::string free_number(double v);

std::string fmt_i(long long v, int w, int m = 0);
std::string fmt_f(double v, int w, int d);

// Reads a free-format record of k numbers: the next k numbers separated by
// blanks, tabs or commas, continuing onto further lines, the rest of the last
// line read ignored. Returns false when the record does not give k numbers.
bool read_free_record(std::istream& in, int k, std::vector<double>& values);
// The same from one text (no continuation beyond it).
bool read_free_numbers(std::string_view text, int k, std::vector<double>& values);

}  // namespace util
