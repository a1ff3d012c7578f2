#pragma once
// Our stand-in for the outside program addrmf: the weighted sum of response
// matrices listed in a file, written as an RMF (MATRIX and EBOUNDS).
//
//   addrmf @listfile rmffile=output
//
// Each non-blank line of the list holds a matrix file name and its weight.
// All matrices must share their energy grid and channels. Exit status 0 on
// success, 1 (with a message on standard error) on any failure.
#include <string>
#include <vector>

namespace addrmf {

struct ListEntry {
  std::string file;
  double weight = 0.0;
};

// Parses the list text; false (with the line number in error) on a line
// that is not a name and a number.
bool parse_list(const std::string& text, std::vector<ListEntry>& entries, std::string& error);

// The whole run; returns the exit status.
int run(const std::vector<std::string>& args);

}  // namespace addrmf
