/*
 * Opens text calibration tables, reads their heading line and rounds floats to integers.
 */
#include "calib/calib_text.h"

#include <cmath>

#include "util/format.h"
#include "util/messages.h"
#include "util/run_files.h"

namespace calib::detail {

void open_text_or_stop(const std::string& file, std::ifstream& in) {
  in.open(file);
  if (!in.is_open()) util::exiterror_("cannot open file " + file);
  util::note_input(file);  // no output of the run may replace it
}

std::string first_line(std::ifstream& in, std::size_t width) {
  std::string line;
  if (!std::getline(in, line)) return {};
  // getline leaves the carriage return of a CR LF file in place, where it would stick to the last
  // column name.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > width) line.resize(width);
  return line;
}

int nint(float v) { return static_cast<int>(std::lround(v)); }

}  // namespace calib::detail
