/*
 * Builds aspect-offset and background event tables in which a test can override the format of a
 * column by its name. Both tables start from the usual TFORMs and then pass their columns through
 * tform_of and col_in_tform, which reshapes the values to suit the format chosen.
 * background_layout alone decides the order of the event columns, and because write_background and
 * background_column both use it, a number looked up matches the table written.
 */
#include "testing/fixtures_quietfill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace testkit {

namespace {

// The TFORM a test asks for instead of the usual one, if any.
std::string tform_of(const std::map<std::string, std::string>& tforms, const std::string& name,
                     const std::string& usual) {
  // The match is exact, so an override has to use the lower-case column names of this file.
  const auto other = tforms.find(name);
  return other == tforms.end() ? usual : other->second;
}

// A column of the values in the given TFORM: a vector column repeats each
// value, a text column holds it as text.
Col col_in_tform(const std::string& name, const std::string& tform, const std::string& unit,
                 const std::vector<double>& values) {
  Col c{name, tform, unit, {}, {}};
  const bool text = tform.find('A') != std::string::npos;
  // strtol takes the leading digits: "8A" gives 8, while "E" has none, gives 0 and is raised to 1.
  // The repeat applies to numbers only, so "2E" turns {1, 2} into {1, 1, 2, 2}, whereas a text
  // column gets one string per value.
  const long repeat = std::max(1L, std::strtol(tform.c_str(), nullptr, 10));
  for (double v : values) {
    // As text, a whole number loses its decimals: 7.0 becomes "7", but 7.5 becomes "7.500000".
    if (text)
      c.str.push_back(v == std::floor(v) ? std::to_string(static_cast<long long>(v)) : std::to_string(v));
    else
      c.num.insert(c.num.end(), static_cast<std::size_t>(repeat), v);
  }
  return c;
}

// The columns of write_background's EVENTS table, in their order.
struct BackgroundColumn {
  std::string name, tform, unit;
  // Not owned: it points into the BackgroundEvents or the zeros passed to background_layout, and
  // both must outlive any use of it.
  const std::vector<double>* values;
};
std::vector<BackgroundColumn> background_layout(const BackgroundEvents& b,
                                                const std::vector<double>& zeros) {
  std::vector<BackgroundColumn> cols;
  // Fillers come first and move the later columns up: with two of them ccd_id is column 3 and
  // chipx column 4.
  for (int k = 0; k < b.fillers; ++k) cols.push_back({"fill" + std::to_string(k + 1), "1J", "", &zeros});
  cols.push_back({"ccd_id", "1I", "", &b.ccd});
  cols.push_back({"chipx", "1I", "pixel", &b.chipx});
  cols.push_back({"chipy", "1I", "pixel", &b.chipy});
  for (const char* n : {"detx", "dety", "x"}) cols.push_back({n, "1E", "pixel", &zeros});
  if (b.with_y) cols.push_back({"y", "1E", "pixel", &zeros});
  return cols;
}

}  // namespace

TableHdu quietfill_aspect_table(const AspectRecords& a) {
  TableHdu t;
  t.extname = "ASPOFF";
  t.cols = {{"time", "1D", "s", a.time, {}},          {"x_offsets", "1E", "", a.xoff, {}},
            {"y_offsets", "1E", "", a.yoff, {}},      {"roll_offsets", "1E", "deg", a.roll, {}},
            {"stf_y", "1E", "mm", a.stf_y, {}},        {"stf_z", "1E", "mm", a.stf_z, {}}};
  for (Col& c : t.cols) c = col_in_tform(c.name, tform_of(a.tforms, c.name, c.tform), c.unit, c.num);
  t.keys = {{"RA_NOM", a.ra_nom, ""}, {"DEC_NOM", a.dec_nom, ""}, {"ROLL_NOM", a.roll_nom, ""}};
  // Taken from time and not from the column data, because a vector TFORM lengthens num: three
  // records in "2E" hold six values but are still three rows.
  t.nrows = static_cast<long>(a.time.size());
  return t;
}

void write_quietfill_aspect(const std::string& path, const AspectRecords& a) {
  ImageHdu primary;
  if (a.creator) primary.keys.push_back({"CREATOR", *a.creator, ""});
  write_fits(path, primary, {quietfill_aspect_table(a)});
}

int background_column(const BackgroundEvents& b, const std::string& name) {
  const std::vector<BackgroundColumn> cols = background_layout(b, {});
  // FITS columns count from 1, so without fillers x, at index 5, gives 6. A result of 0 means
  // there is no such column, as for y when with_y is false.
  for (std::size_t k = 0; k < cols.size(); ++k)
    if (cols[k].name == name) return static_cast<int>(k) + 1;
  return 0;
}

void write_background(const std::string& path, const BackgroundEvents& b) {
  // One zero per event, held in a named vector because the layout's columns point to it while the
  // loop below copies them.
  const std::vector<double> zeros(b.ccd.size(), 0.0);
  TableHdu t;
  t.extname = "EVENTS";
  for (const BackgroundColumn& c : background_layout(b, zeros))
    t.cols.push_back(col_in_tform(c.name, tform_of(b.tforms, c.name, c.tform), c.unit, *c.values));
  t.keys = b.keys;
  t.nrows = static_cast<long>(b.ccd.size());
  std::vector<Hdu> hdus = {t};
  hdus.insert(hdus.end(), b.more.begin(), b.more.end());
  write_fits(path, ImageHdu{}, hdus);
}

}  // namespace testkit
