#include "testing/fixtures_quietfill.h"

#include <fstream>
#include <sstream>

namespace testkit {

void write_quietfill_aspect(const std::string& path, const AspectRecords& a) {
  ImageHdu primary;
  if (a.creator) primary.keys.push_back({"CREATOR", *a.creator, ""});
  TableHdu t;
  t.extname = "ASPOFF";
  t.cols = {{"time", "1D", "s", a.time, {}},          {"x_offsets", "1E", "", a.xoff, {}},
            {"y_offsets", "1E", "", a.yoff, {}},      {"roll_offsets", "1E", "deg", a.roll, {}},
            {"stf_y", "1E", "mm", a.stf_y, {}},        {"stf_z", "1E", "mm", a.stf_z, {}}};
  t.keys = {{"RA_NOM", a.ra_nom, ""}, {"DEC_NOM", a.dec_nom, ""}, {"ROLL_NOM", a.roll_nom, ""}};
  t.nrows = static_cast<long>(a.time.size());
  write_fits(path, primary, {t});
}

void write_background(const std::string& path, const BackgroundEvents& b) {
  const std::vector<double> zeros(b.ccd.size(), 0.0);
  std::vector<Col> cols;
  for (int k = 0; k < b.fillers; ++k)
    cols.push_back({"fill" + std::to_string(k + 1), "1J", "", zeros, {}});
  cols.push_back({"ccd_id", "1I", "", b.ccd, {}});
  cols.push_back({"chipx", "1I", "pixel", b.chipx, {}});
  cols.push_back({"chipy", "1I", "pixel", b.chipy, {}});
  cols.push_back({"detx", "1E", "pixel", zeros, {}});
  cols.push_back({"dety", "1E", "pixel", zeros, {}});
  cols.push_back({"x", "1E", "pixel", zeros, {}});
  if (b.with_y) cols.push_back({"y", "1E", "pixel", zeros, {}});
  TableHdu t;
  t.extname = "EVENTS";
  t.cols = cols;
  t.nrows = static_cast<long>(b.ccd.size());
  write_fits(path, ImageHdu{}, {t});
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testkit
