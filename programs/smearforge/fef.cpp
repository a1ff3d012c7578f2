/*
 * Loads tables of Gaussian parameters against energy from FITS files in two forms. loadfef_ reads
 * a one-region file, with a model of 2, 7 or 10 Gaussians, into a table its caller owns;
 * loadfefdata_ reads a ten-Gaussian file of many regions into the shared state. Both check the
 * model named by the FUNCTION keyword, read whole columns, close the file, pass the values through
 * check_fef_value and store the rows by ascending energy. The multi-region path also sorts the
 * rows by region, after which store_region packs each region's rows and marks the chip cells it
 * covers.
 */
#include "programs/smearforge/fef.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "params/params.h"
#include "programs/smearforge/assembly.h"
#include "programs/smearforge/state.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/numerics.h"
#include "util/strings.h"

namespace smearforge {

namespace {

// Looks only at the last five characters, in lower case, so the g3_ampl of one reader and the
// G3_AMPL of the other both match.
bool is_amplitude(const std::string& column) {
  if (column.size() < 5) return false;
  std::string tail = column.substr(column.size() - 5);
  util::strlow_(tail);
  return tail == "_ampl";
}

[[noreturn]] void report_and_stop(int status) {
  util::report_fits_error(stderr, status);
  util::stop(1);
}

}  // namespace

// Only amplitudes may not be negative: a negative centre passes, and calc_rmf tests for one when
// it takes values from the lower region. A zero amplitude passes too.
void check_fef_value(const std::string& filename, const std::string& column, long row, float v) {
  // A value that is not a number would reach the rows: they would no
  // longer sum to 1, or lose their main Gaussian.
  std::string what;
  // Tested before the sign, because a NaN compares false with 0 and would slip through the second
  // test.
  if (!std::isfinite(v)) {
    what = " is not a finite number";
  } else if (v < 0.0f && is_amplitude(column)) {
    what = " is a negative amplitude";
  } else {
    return;
  }
  util::exiterror_("FEF file " + filename + ", column " + column + ", row " + std::to_string(row) + ": " +
                   number_text(v) + what);
}

// The text must match exactly, blanks and case included. The result decides which columns loadfef_
// asks for; 0 means an unknown model and ends the load.
int fef_model_gaussians(std::string_view function) {
  if (function == "(b1*(((((((((g1+g2)+g3)+g4)+g5)+g6)+g7)+g8)+g9)+g10))") return 10;
  if (function == "(b1*((((((g1+g2)+g3)+g4)+g5)+g6)+g7))") return 7;
  if (function == "(g1+g2)") return 2;
  if (function == "(b1*(g1+g2))") return 2;
  return 0;
}

// Overwrites the caller's table, which may still hold an earlier file. Rows and components count
// from 1 in table.at, while the column vectors count from 0.
void loadfef_(const std::string& filename, FefTable& table) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(filename, READONLY, status);
  char extname[] = "FUNCTION";
  // FUNCTION is both the name of the extension sought here and the keyword read from its header
  // below. Version 0 accepts any EXTVER.
  if (status == 0) fits_movnam_hdu(f, BINARY_TBL, extname, 0, &status);
  if (status != 0) report_and_stop(status);
  char value[FLEN_VALUE] = {0};
  fits_read_key_str(f, "FUNCTION", value, nullptr, &status);
  if (status != 0) {
    util::report_fits_error(stderr, status);
    util::say_err("Function definition not found");
    util::stop(1);
  }
  const int ngauss = fef_model_gaussians(value);
  if (ngauss == 0) {
    std::fprintf(stderr, "ERROR: nnknown function: %s\n", value);
    util::stop(1);
  }
  std::printf("NGAUSS: %d\n", ngauss);
  std::fflush(stdout);

  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  // The table has a fixed capacity, so the row count is tested before anything is sized or stored
  // by it.
  if (status == 0 && nrows > table.maxdim) {
    util::exiterror_("too many rows in FEF file " + filename + ": " + std::to_string(nrows) +
                     " (at most " + std::to_string(table.maxdim) + ")");
  }
  // The columns in the reader's order: energy, then width, amplitude and
  // centre of each Gaussian.
  std::vector<std::string> names = {"energy"};
  // Gives the columns the order energy, g1_fwhm, g1_ampl, g1_pos, g2_fwhm and so on; the copy into
  // the table relies on these positions. The multi-region reader puts the position before the
  // amplitude instead.
  for (int k = 1; k <= ngauss; ++k) {
    names.push_back("g" + std::to_string(k) + "_fwhm");
    names.push_back("g" + std::to_string(k) + "_ampl");
    names.push_back("g" + std::to_string(k) + "_pos");
  }
  const long n = status == 0 ? nrows : 0;
  std::vector<std::vector<float>> cols(names.size(), std::vector<float>(static_cast<std::size_t>(n)));
  for (std::size_t c = 0; c < names.size() && status == 0; ++c) {
    int colnum = 0;
    fits_get_colnum(f, CASEINSEN, names[c].data(), &colnum, &status);
    // With a null value of 0 CFITSIO does not look for undefined elements, so a NaN in the file
    // arrives as a NaN and check_fef_value can stop on it.
    float nullval = 0.0f;
    int anynul = 0;
    if (n > 0) fits_read_col(f, TFLOAT, colnum, 1, 1, n, &nullval, cols[c].data(), &anynul, &status);
  }
  // Kept apart because the close below reuses status. After a failed read the columns may be only
  // partly filled, so none of their rows are used.
  const bool read_ok = status == 0;
  if (status != 0) util::report_fits_error(stderr, status);
  status = f.close();
  if (status != 0) util::report_fits_error(stderr, status);

  const int rows = read_ok ? static_cast<int>(n) : 0;
  for (std::size_t c = 0; c < names.size(); ++c)
    for (int r = 1; r <= rows; ++r)
      check_fef_value(filename, names[c], r, cols[c][static_cast<std::size_t>(r - 1)]);
  // The profile interpolates in ascending energy, as the multi-region
  // reader stores it; rows of equal energy keep their file order.
  std::vector<std::size_t> order(static_cast<std::size_t>(rows));
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The comparison gives a valid order only without NaNs, so the values have to be checked before
  // this sort.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cols[0][a] < cols[0][b]; });
  table.nfef = rows;
  for (int r = 1; r <= rows; ++r) {
    const std::size_t ri = order[static_cast<std::size_t>(r - 1)];
    table.energy[static_cast<std::size_t>(r - 1)] = cols[0][ri];
    // Component 1 gets the same constants in every row and takes nothing from the file. Gaussian k
    // of the file is therefore component k + 1, and calc_rmf starts at 2 when it replaces
    // Gaussians.
    table.fwhm[table.at(r, 1)] = 1.0f;
    table.pos[table.at(r, 1)] = 1024.0f;
    table.ampl[table.at(r, 1)] = 1.0f;
    for (int k = 1; k <= 10; ++k) {
      const std::size_t a = table.at(r, k + 1);
      if (k <= ngauss) {
        // Column 0 is the energy and each Gaussian takes three columns: for k = 2 the base is 4,
        // so width, amplitude and centre are columns 4, 5 and 6.
        const std::size_t base = 1 + 3 * static_cast<std::size_t>(k - 1);
        table.fwhm[a] = cols[base][ri];
        table.ampl[a] = cols[base + 1][ri];
        table.pos[a] = cols[base + 2][ri];
      } else {
        // The table is reused from file to file, so without this a Gaussian of an earlier, longer
        // model would still count.
        table.ampl[a] = 0.0f;
      }
    }
  }
}

// Writes 1-based positions and leaves the values in place; equal values keep their order. Values
// 3, 1, 3 give the index 2, 1, 3. Nothing is written when n is 0 or less.
void indexxi2_(int n, const std::int16_t* values, int* index) {
  std::vector<int> idx(static_cast<std::size_t>(std::max(n, 0)));
  std::iota(idx.begin(), idx.end(), 1);
  std::stable_sort(idx.begin(), idx.end(), [values](int a, int b) { return values[a - 1] < values[b - 1]; });
  std::copy(idx.begin(), idx.end(), index);
}

// Blanks and case do not matter here, but all ten Gaussians must be named in order, since the
// reader asks for the columns of all ten.
bool multi_fef_model_ok(std::string_view function) {
  std::string v(function);
  util::rmblanks_(v);
  util::strlow_(v);
  return v == "fg1+fg2+fg3+fg4+fg5+fg6+fg7+fg8+fg9+fg10";
}

namespace {

// The columns of a multi-region FEF file as read: REGNUM, the region's CCD
// and chip rectangle, and the 31 values of each row (value v of row i at
// vals[v - 1][i - 1]: the energy, then FWHM, position, amplitude of G1..G10).
struct MultiFefColumns {
  int n = 0;
  // Holds the file's numbers, from 0, until order_by_region adds 1 to each in place.
  std::vector<std::int16_t> regnum;
  // store_region picks these columns by position, 0 for the CCD up to 4 for CHIPY_HI, so their
  // order must not change.
  struct ShortCol {
    const char* name;
    std::vector<std::int16_t> v;
  } ints[5] = {{"CCD_ID", {}}, {"CHIPX_LO", {}}, {"CHIPX_HI", {}}, {"CHIPY_LO", {}}, {"CHIPY_HI", {}}};
  std::vector<std::string> names;  // of the 31 value columns
  std::vector<std::vector<float>> vals;
};

// Opens the file, checks its model and reads every column; each value is
// checked once the file is closed.
MultiFefColumns read_multi_fef_columns(const std::string& filename) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(filename, READONLY, status);
  if (status != 0) util::exit_fitsio_(filename, status);
  char extname[] = "FUNCTION";
  // CFITSIO calls do nothing once status is set, so the test after the keyword read also catches a
  // missing extension.
  fits_movnam_hdu(f, BINARY_TBL, extname, 0, &status);
  char value[FLEN_VALUE] = {0};
  fits_read_key_str(f, "FUNCTION", value, nullptr, &status);
  if (status != 0) util::exit_fitsio_(filename, status);
  std::string model = value;
  util::rmblanks_(model);
  util::strlow_(model);
  if (!multi_fef_model_ok(model)) util::exiterror_("Unknown FEF function: " + util::cut_to_width(model, 80));
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  if (status != 0) util::exit_fitsio_(filename, status);
  // Tested before the count is narrowed to int and before any column is allocated.
  if (nrows > kMaxFefFileRows) util::exiterror_("NROWSMAX is too small in loadfefdata");
  MultiFefColumns c;
  c.n = static_cast<int>(nrows);
  const int n = c.n;
  const std::size_t nz = static_cast<std::size_t>(n);

  // Shares status with the reads: after a failed lookup the reads that follow are skipped, and the
  // test after the last column reports the failure.
  auto colnum = [&](const std::string& name) {
    int col = 0;
    fits_get_colnum(f, CASEINSEN, const_cast<char*>(name.c_str()), &col, &status);
    return col;
  };
  c.regnum.assign(nz, 0);
  {
    const int col = colnum("REGNUM");
    if (status != 0) util::exit_fitsio_(filename, status);
    short nul = 0;
    int anynul = 0;
    if (n > 0) fits_read_col(f, TSHORT, col, 1, 1, n, &nul, c.regnum.data(), &anynul, &status);
  }
  for (MultiFefColumns::ShortCol& sc : c.ints) {
    sc.v.assign(nz, 0);
    const int col = colnum(sc.name);
    short nul = 0;
    int anynul = 0;
    if (n > 0 && status == 0) fits_read_col(f, TSHORT, col, 1, 1, n, &nul, sc.v.data(), &anynul, &status);
  }
  c.vals.assign(kFefValues, std::vector<float>(nz, 0.0f));
  c.names = {"ENERGY"};
  // Counting from 1, Gaussian k has its width at value 3k - 1, its position at 3k and its
  // amplitude at 3k + 1, so G10 ends at value 31.
  for (int k = 1; k <= 10; ++k) {
    c.names.push_back("G" + std::to_string(k) + "_FWHM");
    c.names.push_back("G" + std::to_string(k) + "_POS");
    c.names.push_back("G" + std::to_string(k) + "_AMPL");
  }
  for (int v = 0; v < kFefValues; ++v) {
    const int col = colnum(c.names[static_cast<std::size_t>(v)]);
    float nul = 0.0f;
    int anynul = 0;
    if (n > 0 && status == 0)
      fits_read_col(f, TFLOAT, col, 1, 1, n, &nul, c.vals[static_cast<std::size_t>(v)].data(), &anynul, &status);
  }
  if (status != 0) util::exit_fitsio_(filename, status);
  status = f.close();
  if (status != 0) util::exit_fitsio_(filename, status);
  for (int v = 0; v < kFefValues; ++v)
    for (std::size_t i = 0; i < nz; ++i)
      check_fef_value(filename, c.names[static_cast<std::size_t>(v)], static_cast<long>(i + 1),
                      c.vals[static_cast<std::size_t>(v)][i]);
  return c;
}

// Region numbers from 1 (REGNUM + 1), checked; returns the row order
// (1-based) by region, rows of one region in file order.
std::vector<int> order_by_region(MultiFefColumns& c, const std::string& filename) {
  // Changes regnum in place, so it must run just once on a set of columns. Messages give the
  // number as the file has it.
  const std::size_t nz = static_cast<std::size_t>(c.n);
  for (std::size_t i = 0; i < nz; ++i) {
    if (c.regnum[i] < 0)
      util::exiterror_("negative REGNUM " + std::to_string(c.regnum[i]) + " in fef file :" + filename);
    // Refusing kMaxFefRegions itself keeps the number at or below that limit after the 1 is added.
    if (c.regnum[i] >= kMaxFefRegions) util::exiterror_("too many regions in fef file :" + filename);
    c.regnum[i] = static_cast<std::int16_t>(c.regnum[i] + 1);
  }
  std::vector<int> order(nz);
  indexxi2_(c.n, c.regnum.data(), order.data());
  return order;
}

// Region r, whose rows are order[j .. end - 1]: its energies in ascending
// order from table slot `slot`, its cells of the region map and its centre
// (from the rectangle of its last row); printed when print_reg names it.
void store_region(FefData& d, const MultiFefColumns& c, const std::vector<int>& order, std::size_t j,
                  std::size_t end, int r, int slot, int print_reg, const std::string& filename) {
  const int ne = static_cast<int>(end - j);
  if (ne > kMaxRegionEnergies)
    util::exiterror_("region " + std::to_string(r - 1) + " has more than " + std::to_string(kMaxRegionEnergies) +
                     " energies in fef file :" + filename);
  // Entries of order are 1-based file rows, hence the - 1 wherever one is used as an index.
  const std::size_t last = static_cast<std::size_t>(order[end - 1] - 1);
  const int ccd = c.ints[0].v[last];
  const int xlo = c.ints[1].v[last], xhi = c.ints[2].v[last];
  const int ylo = c.ints[3].v[last], yhi = c.ints[4].v[last];
  if (ccd < 0 || ccd >= kCcds)
    util::exiterror_("CCD_ID " + std::to_string(ccd) + " of region " + std::to_string(r - 1) +
                     " is not 0..9 in fef file :" + filename);
  // These bounds and the CCD test above keep the cell loops below inside the region map.
  if (xlo < 1 || xhi > 1024 || xlo > xhi || ylo < 1 || yhi > 1024 || ylo > yhi)
    util::exiterror_("chip rectangle of region " + std::to_string(r - 1) + " is not within 1..1024 in fef file :" +
                     filename);
  const std::size_t ri = static_cast<std::size_t>(r - 1);
  d.first[ri] = slot;
  d.nenergies[ri] = ne;
  std::vector<float> energies(static_cast<std::size_t>(ne));
  for (int e = 0; e < ne; ++e)
    energies[static_cast<std::size_t>(e)] = c.vals[0][static_cast<std::size_t>(order[j + static_cast<std::size_t>(e)] - 1)];
  std::vector<int> eorder(static_cast<std::size_t>(ne));
  if (ne > 0) util::indexx_(ne, energies.data(), eorder.data());
  for (int e = 1; e <= ne; ++e) {
    // Two lookups: eorder gives the 1-based place within the region, order the 1-based file row.
    // With j = 4 and an eorder entry of 2, order[5] is read; if that is 12, the values come from
    // index 11.
    const std::size_t row =
        static_cast<std::size_t>(order[j + static_cast<std::size_t>(eorder[static_cast<std::size_t>(e - 1)] - 1)] - 1);
    for (int v = 1; v <= kFefValues; ++v) d.value(v, e, r) = c.vals[static_cast<std::size_t>(v - 1)][row];
  }
  // A cell is 8 x 8 pixels, counted from 1: chip columns 257 to 512 fill cells 33 to 64. A cell
  // touched only in part is taken whole, and where regions share a cell the higher region number
  // wins, as it is stored later.
  for (int cy = (ylo - 1) / 8 + 1; cy <= (yhi - 1) / 8 + 1; ++cy)
    for (int cx = (xlo - 1) / 8 + 1; cx <= (xhi - 1) / 8 + 1; ++cx) d.cell(cx, cy, ccd) = static_cast<std::int16_t>(r);
  // Integer division rounds down: 257 to 512 gives 384.
  d.centre[ri] = {static_cast<std::int16_t>((xlo + xhi) / 2), static_cast<std::int16_t>((ylo + yhi) / 2),
                  static_cast<std::int16_t>(ccd)};
  // print_reg counts from 0 as the file does, r from 1. The default of -1 gives 0, which matches
  // no region.
  if (print_reg + 1 == r) {
    util::say_out((util::FreeLine() << ccd << xlo << xhi << ylo << yhi).str());
    for (int e = 1; e <= ne; ++e) {
      std::string line;
      for (int v = 1; v <= kFefValues; ++v) line += util::fmt_f(d.value(v, e, r), 10, 5) + " ";
      util::say_out(line);
    }
  }
}

}  // namespace

// Replaces whatever the shared state held. The columns must be read, then ordered by region,
// before the tables can be sized and filled.
void loadfefdata_(const std::string& filename) {
  FefData& d = state().fef;
  // An integer in free format; absent, or a text that holds no number, is -1.
  int print_reg = -1;
  params::get_pv_default_("print_fef_reg", print_reg, -1, "j");
  std::fputs(("LOAD FEF file: " + std::string(util::significant(filename))).c_str(), stderr);

  MultiFefColumns c = read_multi_fef_columns(filename);
  const std::vector<int> order = order_by_region(c, filename);
  const std::size_t nz = static_cast<std::size_t>(c.n);

  // Cells that no region covers keep the value -1.
  d.regmap.assign(static_cast<std::size_t>(kMapCells) * kMapCells * kCcds, -1);
  // The last row in region order has the highest number, so this is a highest number and not a
  // count of those present: REGNUM 0 and 4 alone give 5. The regions between keep 0 energies.
  d.nregions = c.n > 0 ? c.regnum[static_cast<std::size_t>(order[nz - 1] - 1)] : 0;
  if (d.nregions > kMaxFefRegions) util::exiterror_("too many regions in fef file :" + filename);
  d.values.assign(nz * kFefValues, 0.0f);
  d.first.assign(static_cast<std::size_t>(d.nregions), 0);
  d.nenergies.assign(static_cast<std::size_t>(d.nregions), 0);
  d.centre.assign(static_cast<std::size_t>(d.nregions), {0, 0, 0});

  // The rows of each region in turn, packed into the table's slots.
  int slot = 0;
  std::size_t j = 0;
  // Sorted order puts the rows of a region side by side, so each pass takes one run of equal
  // numbers.
  while (j < nz) {
    const int r = c.regnum[static_cast<std::size_t>(order[j] - 1)];
    std::size_t end = j;
    while (end < nz && c.regnum[static_cast<std::size_t>(order[end] - 1)] == r) ++end;
    store_region(d, c, order, j, end, r, slot, print_reg, filename);
    // Regions follow each other without gaps: if the first has 3 rows, the second starts at slot
    // 3.
    slot += static_cast<int>(end - j);
    j = end;
  }
  // Set only after every region is stored; a failed check stops the run before this point.
  d.loaded = true;
  std::fputs("\n", stderr);
  std::fflush(stderr);
}

}  // namespace smearforge
