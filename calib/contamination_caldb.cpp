/*
 * Computes the transmission of the contaminant layer in CALDB mode, as the exponential of minus an
 * optical depth summed over the components of one CCD. The first corrarf_caldb_ call runs
 * first_call, which reads the parameters, loads ten CCDs from the file, finds the two table dates
 * for the observation and puts the mu curves on the 1 eV grid. Later calls combine these prepared
 * numbers without touching the file or parameters. The state lives in the one object behind
 * cont_caldb_tables(). Table dates have to be in years before first_call compares them with the
 * observation date, and load_qe_cont_caldb_ leaves them so.
 */
#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "calib/calcomments.h"
#include "calib/calib_fits.h"
#include "calib/contamination.h"
#include "calib/finite.h"
#include "params/params.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/numerics.h"
#include "util/strings.h"

namespace calib {

// Clearing first_call_done makes the next corrarf_caldb_ call read the parameters and the file
// again. Assigning a fresh CaldbCcd also drops the maps and the mu2 grids.
void ContCaldbTables::reset_for_tests() {
  first_call_done = false;
  no_caldb_spatial = false;
  contcor = 1;
  obs_date = 0;
  ncomp = 0;
  nuse.fill(0);
  for (auto& c : ccd) c = CaldbCcd{};
}

// Built at first use and kept to the end of the run. One component's map alone is 1048576 floats,
// 4 MiB, so hold the result by reference and do not copy it.
ContCaldbTables& cont_caldb_tables() {
  static ContCaldbTables t;
  return t;
}

namespace {

// Flushes stdout first, so that text already printed there comes out ahead of the error.
[[noreturn]] void fatal_line(const util::FreeLine& line) {
  std::fflush(stdout);
  util::say_err(line.str());
  util::stop(1);
}

struct Column {
  int num = 0;
  long repeat = 0;
};

// CFITSIO calls do nothing once status is nonzero, so one check after the pair covers both. repeat
// is the vector length of one cell, which callers compare with the counts stored in the table.
Column column(fitsfile* f, const char* name, const std::string& file) {
  Column c;
  int status = 0, typecode = 0;
  long width = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &c.num, &status);
  fits_get_coltype(f, c.num, &typecode, &c.repeat, &width, &status);
  if (status != 0) util::exit_fitsio_(file, status);
  return c;
}

// "row c of the AXAF_CONTAM table of CCD n in file", for the value checks.
std::string row_of(int ccd, int comp, const std::string& file) {
  // Serves as the table name in the value checks, which then report, for instance, "column MU,
  // element 5 of row 2 of the AXAF_CONTAM table of CCD 3 in" and the file.
  return "row " + std::to_string(comp) + " of the AXAF_CONTAM table of CCD " + std::to_string(ccd) +
         " in " + file;
}

// Starts with a space because it is appended directly to a message.
std::string where(int ccd, int comp, const std::string& file) {
  return " (CCD " + std::to_string(ccd) + ", component " + std::to_string(comp) + ") in " + file;
}

// The components of the AXAF_CONTAM extension at which f stands.
void load_qe_cont_caldb_ccd_(const std::string& file, fitsfile* f, CaldbCcd& out, int ccd,
                             int& status) {
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  if (status != 0) util::exit_fitsio_(file, status);
  // out.comp and counts have kCaldbMaxComponents slots, so the row count must be tested before
  // either is filled.
  if (nrows > kCaldbMaxComponents) util::exiterror_("insufficient ncompmax in load_qe_cont_caldb_ccd");
  // A table of no components would give a transmission of 1 without a word.
  if (nrows < 1) {
    util::exiterror_("the AXAF_CONTAM table of CCD " + std::to_string(ccd) + " in " + file +
                     " has no rows");
  }
  const int n = static_cast<int>(nrows);
  out.ncomp = n;
  const Column c_ne = column(f, "n_energy", file);
  const Column c_e = column(f, "energy", file);
  const Column c_mu = column(f, "mu", file);
  const Column c_nt = column(f, "n_time", file);
  const Column c_t = column(f, "time", file);
  const Column c_tau0 = column(f, "tau0", file);
  const Column c_tau1 = column(f, "tau1", file);
  const Column c_fxy = column(f, "fxy", file);
  int anynul = 0;
  // Holds N_ENERGY for the first loop and is then overwritten with N_TIME for the second; each
  // loop copies its count into the component.
  int counts[kCaldbMaxComponents] = {0};
  if (n > 0) fits_read_col(f, TINT, c_ne.num, 1, 1, n, nullptr, counts, &anynul, &status);
  if (status != 0) util::exit_fitsio_(file, status);
  for (int c = 1; c <= n; ++c) {
    CaldbComponent& k = out.comp[static_cast<std::size_t>(c - 1)];
    const int ne = counts[c - 1];
    if (ne > kCaldbMaxEnergies) util::exiterror_("increase nemax in corrarf_caldb");
    // CFITSIO carries a read that runs past the end of a cell on into the next row, so too large a
    // count would silently mix in another component's values.
    if (ne > c_e.repeat || ne > c_mu.repeat) {
      util::exiterror_("N_ENERGY " + std::to_string(ne) + " exceeds the ENERGY or MU vector length" +
                       where(ccd, c, file));
    }
    // Interpolation needs a pair of points. Zero and negative counts stop here too, before the
    // cast to size_t could turn them into huge sizes.
    if (ne < 2) util::exiterror_("fewer than two energies" + where(ccd, c, file));
    k.n_energy = ne;
    k.energy.assign(static_cast<std::size_t>(ne), 0.0f);
    k.mu.assign(static_cast<std::size_t>(ne), 0.0f);
    fits_read_col(f, TFLOAT, c_e.num, c, 1, ne, nullptr, k.energy.data(), &anynul, &status);
    fits_read_col(f, TFLOAT, c_mu.num, c, 1, ne, nullptr, k.mu.data(), &anynul, &status);
    if (status != 0) util::exit_fitsio_(file, status);
    // The reads pass no null value, so CFITSIO does not look for undefined elements and a NaN in
    // the file arrives here as it is.
    require_finite(k.energy.data(), k.energy.size(), "ENERGY", row_of(ccd, c, file), "element");
    require_finite(k.mu.data(), k.mu.size(), "MU", row_of(ccd, c, file), "element");
    require_energies(k.energy.data(), k.energy.size(), "ENERGY", row_of(ccd, c, file), "element");
  }
  if (n > 0) fits_read_col(f, TINT, c_nt.num, 1, 1, n, nullptr, counts, &anynul, &status);
  if (status != 0) util::exit_fitsio_(file, status);
  for (int c = 1; c <= n; ++c) {
    CaldbComponent& k = out.comp[static_cast<std::size_t>(c - 1)];
    const int nt = counts[c - 1];
    if (nt > kCaldbMaxTimes) util::exiterror_("increase ntmax in corrarf_caldb");
    if (nt > c_t.repeat || nt > c_tau0.repeat || nt > c_tau1.repeat) {
      util::exiterror_("N_TIME " + std::to_string(nt) +
                       " exceeds the TIME, TAU0 or TAU1 vector length" + where(ccd, c, file));
    }
    // first_call takes a pair of neighbouring dates, tt[j - 1] and tt[j], so a single date would
    // put the second one outside the array.
    if (nt < 2) util::exiterror_("fewer than two dates" + where(ccd, c, file));
    k.n_time = nt;
    k.time.assign(static_cast<std::size_t>(nt), 0.0);
    k.tau0.assign(static_cast<std::size_t>(nt), 0.0f);
    k.tau1.assign(static_cast<std::size_t>(nt), 0.0f);
    fits_read_col(f, TDOUBLE, c_t.num, c, 1, nt, nullptr, k.time.data(), &anynul, &status);
    fits_read_col(f, TFLOAT, c_tau0.num, c, 1, nt, nullptr, k.tau0.data(), &anynul, &status);
    fits_read_col(f, TFLOAT, c_tau1.num, c, 1, nt, nullptr, k.tau1.data(), &anynul, &status);
    if (status != 0) util::exit_fitsio_(file, status);
    require_finite(k.time.data(), k.time.size(), "TIME", row_of(ccd, c, file), "element");
    require_finite(k.tau0.data(), k.tau0.size(), "TAU0", row_of(ccd, c, file), "element");
    require_finite(k.tau1.data(), k.tau1.size(), "TAU1", row_of(ccd, c, file), "element");
    // The date weights divide by the step between two dates.
    require_ascending(k.time.data(), k.time.size(), "TIME", row_of(ccd, c, file), "element");
  }
  // The vector length belongs to the column, not to a row, so one test before the loop covers the
  // maps of all components.
  if (n > 0 && c_fxy.repeat < kCaldbMapSize) {
    util::exiterror_("the FXY vector holds " + std::to_string(c_fxy.repeat) + " values, not " +
                     std::to_string(kCaldbMapSize) + where(ccd, 1, file));
  }
  for (int c = 1; c <= n; ++c) {
    CaldbComponent& k = out.comp[static_cast<std::size_t>(c - 1)];
    k.fxy.assign(static_cast<std::size_t>(kCaldbMapSize), 0.0f);
    fits_read_col(f, TFLOAT, c_fxy.num, c, 1, kCaldbMapSize, nullptr, k.fxy.data(), &anynul,
                  &status);
    if (status != 0) util::exit_fitsio_(file, status);
    require_finite(k.fxy.data(), k.fxy.size(), "FXY", row_of(ccd, c, file), "element");
  }
}

// Nearest 1 eV grid point, counted from 1: 1.2344 keV gives x = 1234.4 and index 1234. Energies
// outside the grid take its end points, so 25 keV gives 20000. The negated test also sends a NaN
// to 1, ahead of the cast to int, which is undefined for NaN.
int grid_index(float e) {
  const float x = 1000.0f * e;
  if (!(x > 1.0f)) return 1;
  if (x >= static_cast<float>(kContGridPoints)) return kContGridPoints;
  return static_cast<int>(std::round(x));
}

// Fills the tables in an order that matters: the observation date and the file come before the
// date brackets, and the brackets and nuse before the energy grid.
void first_call(ContCaldbTables& t) {
  t.no_caldb_spatial = params::nopar_("caldb_spatial");
  params::get_pv_default_("contcor", t.contcor, 1.0f, "e");
  require_finite_parameter("contcor", t.contcor);
  // A factor of 0 is not announced; it makes the exponent in corrarf_caldb_ zero and the
  // transmission 1.
  if (t.contcor != 0.0f) {
    util::say_out(
        (util::FreeLine() << "EXTRA CONTAMINATION - " << t.contcor << " opt depth factor").str());
    append_calcomment_number("EXTRACON", t.contcor, "EXTRA CONTAMINATION (tau for Mn/Fe-L)");
  }
  corrarf_get_obs_date_(t.obs_date);
  const std::string file = params::get_file_par("qe_cont");
  if (!params::defined_(file)) fatal_line(util::FreeLine() << "qe_cont=?");
  append_calcomment("CCDCONT", file, "ACIS contamination tau(E)");
  append_calcomment("CONTCALD", "yes", "CALDB-style contamination correction?");
  int n = 0;
  load_qe_cont_caldb_(file, t, n);
  // n arrives as the row count of CCD 9, the last one read, and is the default limit for all CCDs.
  // With 3 rows there, a CCD with 4 rows uses its first 3 and one with 2 rows uses both. A limit
  // below 1 leaves nuse at 0, for which the transmission is 1.
  params::get_pv_default_("ncontcompmax", n, n, "j");
  t.ncomp = n;
  const double date = static_cast<double>(t.obs_date);
  for (int ccd = 0; ccd < 10; ++ccd) {
    CaldbCcd& cc = t.ccd[static_cast<std::size_t>(ccd)];
    // A CCD with fewer components than asked for uses those it has.
    const int nuse = std::max(0, std::min(n, cc.ncomp));
    t.nuse[static_cast<std::size_t>(ccd)] = nuse;
    for (int c = 1; c <= nuse; ++c) {
      CaldbComponent& k = cc.comp[static_cast<std::size_t>(c - 1)];
      const int nt = k.n_time;
      const double* tt = k.time.data();
      int j;
      // j is the 1-based number of the earlier date of the pair and must stay within 1..nt-1. For
      // five dates, a date at or before the first gives j = 1 and one at or past the last gives j
      // = 4, so the pair is dates 4 and 5.
      if (date <= tt[0]) {
        j = 1;
      } else if (date >= tt[nt - 1]) {
        // At or past the last date: the last pair, never one beyond the table.
        j = nt - 1;
      } else {
        j = nt / 2;
        util::hunt8_(tt, nt, date, j);
        if (j < 1 || j > nt - 1) j = 1;
      }
      double w1 = 0, w2 = 0;
      util::get_weights8_(date, tt[j - 1], tt[j], w1, w2);
      // Stored 1-based; corrarf_caldb_ subtracts 1 before indexing tau0 and tau1.
      k.it1 = j;
      k.it2 = j + 1;
      k.wt1 = static_cast<float>(w1);
      k.wt2 = static_cast<float>(w2);
      k.mu2.assign(kContGridPoints, 0.0f);
    }
  }
  // Energy by energy, through every component and CCD in turn: the
  // interpolation's bracket is shared by all tables, and at an energy that
  // is also a tabulated one the bracket it starts from decides the last bit.
  int cmax = 0;
  for (int u : t.nuse) cmax = std::max(cmax, u);
  for (int i = 1; i <= kContGridPoints; ++i) {
    const float ek = static_cast<float>(i) / 1000.0f;
    for (int c = 1; c <= cmax; ++c) {
      for (int ccd = 0; ccd < 10; ++ccd) {
        if (c > t.nuse[static_cast<std::size_t>(ccd)]) continue;
        CaldbComponent& k =
            t.ccd[static_cast<std::size_t>(ccd)].comp[static_cast<std::size_t>(c - 1)];
        // Outside the tabulated energies mu2 keeps the 0 it was filled with, so the component
        // absorbs nothing there.
        if (k.energy.front() <= ek && ek <= k.energy.back()) {
          float y = 0;
          util::lin_interpolate_(k.energy.data(), k.mu.data(), k.n_energy, ek, y);
          k.mu2[static_cast<std::size_t>(i - 1)] = y;
        }
      }
    }
  }
  // Cut back after the grid loop, not before it, so that the interpolation runs through the same
  // sequence of tables, and component 1 gets the same values, with or without this option.
  if (params::yespar_("no_fluffium")) {
    t.ncomp = std::min(t.ncomp, 1);
    for (auto& u : t.nuse) u = std::min(u, 1);
  }
  // Set last, once everything that corrarf_caldb_ reads is in place.
  t.first_call_done = true;
}

}  // namespace

// Rereads the times from the file at each load, so the conversion to years at the end is applied
// once to each value, even when the same tables are loaded again.
void load_qe_cont_caldb_(const std::string& file, ContCaldbTables& tables, int& n) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(file, READONLY, status);
  if (status != 0) util::exit_fitsio_(file, status);
  detail::refuse_empty_selection(f, file);
  n = 0;
  for (int ccd = 0; ccd < 10; ++ccd) {
    // The search goes on from the current table and is not restarted for the next CCD. Tables with
    // another CCD_ID are passed over, so the file has to hold the CCDs in ascending order.
    while (true) {
      if (!detail::next_table_named(f, "AXAF_CONTAM", file, detail::UnnamedTable::fits_error)) {
        fatal_line(util::FreeLine() << "ERROR calibration data for ccd " << ccd
                                    << " was not found in " << file);
      }
      int id = -1;
      fits_read_key(f, TINT, "CCD_ID", &id, nullptr, &status);
      if (status != 0) util::exit_fitsio_(file, status);
      if (id == ccd) break;
    }
    CaldbCcd& cc = tables.ccd[static_cast<std::size_t>(ccd)];
    load_qe_cont_caldb_ccd_(file, f, cc, ccd, status);
    n = cc.ncomp;
  }
  status = f.close();
  if (status != 0) util::exit_fitsio_(file, status);
  // Each CCD's own components, whatever the row count of the others.
  for (auto& cc : tables.ccd) {
    for (int c = 0; c < cc.ncomp; ++c) {
      // The divisor is 365.25 days of 86400 seconds: a stored 631152000 is 20 such years and
      // becomes 2018.0.
      for (double& t : cc.comp[static_cast<std::size_t>(c)].time) t = t / 31557600.0 + 1998.0;
    }
  }
}

// Each component adds mu(E) * (tau0 + tau1 * fxy), with tau0 and tau1 weighted between the two
// dates. With mu 2, tau0 0.5, tau1 0.2 and fxy 0.5 the depth is 2 * 0.6 = 1.2, and for contcor 1
// the transmission is about 0.30.
float corrarf_caldb_(float e, int ccd, int chipx, int chipy) {
  ContCaldbTables& t = cont_caldb_tables();
  if (!t.first_call_done) first_call(t);
  if (ccd < 0 || ccd > 9) {
    util::exiterror_("contamination (CALDB): CCD " + std::to_string(ccd) + " is not a CCD (0..9)");
  }
  const int nuse = t.nuse[static_cast<std::size_t>(ccd)];
  if (t.ncomp < 1 || nuse < 1) return 1.0f;
  const std::size_t k = static_cast<std::size_t>(grid_index(e) - 1);
  std::size_t pix = 0;
  // With caldb_spatial switched off the position is neither checked nor used, and pix stays at an
  // index that is not read.
  if (!t.no_caldb_spatial) {
    if (chipx < 1 || chipx > kCaldbMapSide || chipy < 1 || chipy > kCaldbMapSide) {
      util::exiterror_("contamination (CALDB): chip position (" + std::to_string(chipx) + ", " +
                       std::to_string(chipy) + ") is outside the maps (1..1024)");
    }
    // x runs fastest: chip position (1, 2) is element 1024, and (1024, 1024) is 1048575, the last
    // one.
    pix = static_cast<std::size_t>(chipx - 1) +
          static_cast<std::size_t>(kCaldbMapSide) * static_cast<std::size_t>(chipy - 1);
  }
  const CaldbCcd& cc = t.ccd[static_cast<std::size_t>(ccd)];
  float tau = 0.0f;
  for (int c = 0; c < nuse; ++c) {
    const CaldbComponent& p = cc.comp[static_cast<std::size_t>(c)];
    const std::size_t j1 = static_cast<std::size_t>(p.it1 - 1);
    const std::size_t j2 = static_cast<std::size_t>(p.it2 - 1);
    float s = 0.0f;
    if (!t.no_caldb_spatial) s = (p.wt1 * p.tau1[j1] + p.wt2 * p.tau1[j2]) * p.fxy[pix];
    tau += p.mu2[k] * (p.wt1 * p.tau0[j1] + p.wt2 * p.tau0[j2] + s);
  }
  return std::exp(-tau * t.contcor);
}

}  // namespace calib
