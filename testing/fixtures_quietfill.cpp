#include "testing/fixtures_quietfill.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testkit {

TableHdu quietfill_aspect_table(const AspectRecords& a) {
  TableHdu t;
  t.extname = "ASPOFF";
  t.cols = {{"time", "1D", "s", a.time, {}},          {"x_offsets", "1E", "", a.xoff, {}},
            {"y_offsets", "1E", "", a.yoff, {}},      {"roll_offsets", "1E", "deg", a.roll, {}},
            {"stf_y", "1E", "mm", a.stf_y, {}},        {"stf_z", "1E", "mm", a.stf_z, {}}};
  for (Col& c : t.cols) {
    const auto other = a.tforms.find(c.name);
    if (other == a.tforms.end()) continue;
    // A vector column repeats each value; a text column holds it as text.
    c.tform = other->second;
    const std::vector<double> values = c.num;
    c.num.clear();
    const long repeat = std::max(1L, std::strtol(c.tform.c_str(), nullptr, 10));
    for (double v : values) {
      if (c.tform.find('A') != std::string::npos)
        c.str.push_back(std::to_string(v));
      else
        c.num.insert(c.num.end(), static_cast<std::size_t>(repeat), v);
    }
  }
  t.keys = {{"RA_NOM", a.ra_nom, ""}, {"DEC_NOM", a.dec_nom, ""}, {"ROLL_NOM", a.roll_nom, ""}};
  t.nrows = static_cast<long>(a.time.size());
  return t;
}

void write_quietfill_aspect(const std::string& path, const AspectRecords& a) {
  ImageHdu primary;
  if (a.creator) primary.keys.push_back({"CREATOR", *a.creator, ""});
  write_fits(path, primary, {quietfill_aspect_table(a)});
}

namespace {

// One column of the background list in the TFORM the test asks for.
Col background_col(const BackgroundEvents& b, const std::string& name, const std::string& tform,
                   const std::string& unit, const std::vector<double>& values) {
  const auto other = b.tforms.find(name);
  Col c{name, other == b.tforms.end() ? tform : other->second, unit, {}, {}};
  std::size_t k = 0;
  while (k < c.tform.size() && c.tform[k] >= '0' && c.tform[k] <= '9') ++k;
  const long repeat = k == 0 ? 1 : std::stol(c.tform.substr(0, k));
  if (c.tform.find('A') != std::string::npos) {
    for (double v : values) c.str.push_back(std::to_string(static_cast<long>(v)));
  } else {
    for (double v : values) c.num.insert(c.num.end(), static_cast<std::size_t>(repeat), v);
  }
  return c;
}

std::vector<std::string> background_names(const BackgroundEvents& b) {
  std::vector<std::string> names;
  for (int k = 0; k < b.fillers; ++k) names.push_back("fill" + std::to_string(k + 1));
  for (const char* n : {"ccd_id", "chipx", "chipy", "detx", "dety", "x"}) names.push_back(n);
  if (b.with_y) names.push_back("y");
  return names;
}

}  // namespace

int background_column(const BackgroundEvents& b, const std::string& name) {
  const std::vector<std::string> names = background_names(b);
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == name) return static_cast<int>(k) + 1;
  return 0;
}

void write_background(const std::string& path, const BackgroundEvents& b) {
  const std::vector<double> zeros(b.ccd.size(), 0.0);
  std::vector<Col> cols;
  for (const std::string& name : background_names(b)) {
    if (name.rfind("fill", 0) == 0)
      cols.push_back(background_col(b, name, "1J", "", zeros));
    else if (name == "ccd_id")
      cols.push_back(background_col(b, name, "1I", "", b.ccd));
    else if (name == "chipx")
      cols.push_back(background_col(b, name, "1I", "pixel", b.chipx));
    else if (name == "chipy")
      cols.push_back(background_col(b, name, "1I", "pixel", b.chipy));
    else
      cols.push_back(background_col(b, name, "1E", "pixel", zeros));
  }
  TableHdu t;
  t.extname = "EVENTS";
  t.cols = cols;
  t.keys = b.keys;
  t.nrows = static_cast<long>(b.ccd.size());
  std::vector<Hdu> hdus = {t};
  hdus.insert(hdus.end(), b.more.begin(), b.more.end());
  write_fits(path, ImageHdu{}, hdus);
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testkit
