// Reference spectrum tables, the bin factor of a detector map and the chip
// norms, from a reference spectrum or the command line.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "calib/ccd_qe.h"
#include "calib/hrma_onaxis.h"
#include "geometry/chipnames.h"
#include "params/params.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/run_files.h"
#include "util/strings.h"

namespace quiltgen2 {

namespace {

// The leading blank is part of the match. read_spec_table_ picks the format by comparing the start
// of the first line with this text.
constexpr std::string_view kHistoryHeader = " History file header:";
constexpr std::string_view kPackageSpectrum = "Package spectrum";

// One word read as a number in free format (80 characters of it).
bool read_real(const std::string& word, double& v) {
  std::vector<double> values;
  // On failure v is left as it was, so callers must test the result before using it.
  if (!util::read_free_numbers(util::cut_to_width(word, 80), 1, values)) return false;
  v = values[0];
  return true;
}

// A bin whose edges or counts are no finite numbers (an "inf" or "nan" in the
// table, or a value beyond single precision) would turn every sum over the
// spectrum into one.
void add_bin(Spectrum& spec, float lo, float hi, float counts, const std::string& file, long line) {
  if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(counts))
    util::exiterror_("Energy or counts not a finite number in line " + std::to_string(line) +
                     " of the energy grid file: " + file);
  // The limit is tested before the bin is added, so a table may hold exactly kMaxSpecBins bins.
  // The three vectors grow together and always have the same length.
  if (spec.n() >= kMaxSpecBins)
    util::exiterror_("More than " + std::to_string(kMaxSpecBins) +
                     " bins in the energy grid file: " + file);
  spec.elo.push_back(lo);
  spec.ehi.push_back(hi);
  spec.counts.push_back(counts);
}

// Takes the stream just after the header line. It looks for the marker line, reads the row count
// after an equals sign on the next line, skips two lines and then reads that many rows of low
// edge, high edge and value.
void read_spec_table_xspechis_(const std::string& file, std::ifstream& in, Spectrum& spec) {
  std::string line;
  bool found = false;
  long lineno = 1;  // the header line
  // The counter goes up before each read, so the first line read here is number 2. The result of
  // getline, after the comma, decides whether the loop goes on.
  while (++lineno, std::getline(in, line)) {
    if (util::cut_to_width(line, 1000).find(kPackageSpectrum) != std::string::npos) {
      found = true;
      break;
    }
  }
  if (!found) util::exiterror_("Package spectrum not found in the XSPEC his file: " + file);
  // The code after each call relies on this not returning: it uses the position, the count or the
  // words that were just tested.
  auto bad = [&file]() { util::exiterror_("Unreadable package spectrum in the XSPEC his file: " + file); };
  if (!std::getline(in, line)) bad();
  ++lineno;
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) bad();
  std::vector<double> v;
  // The count is tested while still a double, before the cast to int. It must be whole and lie in
  // 0..40000. A NaN is refused too, because it is unequal even to its own floor.
  if (!util::read_free_numbers(line.substr(eq + 1), 1, v) || v[0] != std::floor(v[0]) ||
      v[0] < 0 || v[0] > kMaxSpecBins)
    bad();
  const int nrows = static_cast<int>(v[0]);
  for (int k = 0; k < 2; ++k, ++lineno)
    if (!std::getline(in, line)) bad();
  // A file that ends before the announced number of rows is an error, while lines after the last
  // row are not looked at.
  for (int r = 0; r < nrows; ++r) {
    if (!std::getline(in, line)) bad();
    ++lineno;
    line = util::cut_to_width(line, 1000);
    // Only the first colon becomes a blank, so that a row such as "0.5: 0.6 20" splits into three
    // clean words.
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) line[colon] = ' ';
    const std::vector<std::string> w = util::splitwords_(line);
    double lo, hi, val;
    if (w.size() < 3 || !read_real(w[0], lo) || !read_real(w[1], hi) || !read_real(w[2], val)) bad();
    const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
    // The value is a density per unit of energy and becomes counts when multiplied by the bin
    // width. A row from 0.5 to 0.6 with value 20 gives about 2 counts.
    add_bin(spec, flo, fhi, (fhi - flo) * static_cast<float>(val), file, lineno);
  }
}

// Sums mirror area times CCD efficiency times spectrum counts over the 0.02 keV grid. A bin is
// added once for each grid point assigned to it, so its share grows with its width as well as its
// counts.
float counts_of(const std::vector<float>& grid, const std::vector<int>& bin_of,
                const std::vector<float>& area, const Spectrum& spec, int ccd) {
  float sum = 0.0f;
  for (std::size_t m = 0; m < grid.size(); ++m) {
    const int b = bin_of[m];
    // A grid point outside every bin adds nothing, so an empty spectrum gives a sum of 0.
    if (b < 0) continue;
    sum += area[m] * calib::ccd_qe_main_(grid[m], ccd) * 0.02f *
           spec.counts[static_cast<std::size_t>(b)];
  }
  return sum;
}

// The first bin (table order) holding each grid point, -1 for none.
std::vector<int> bins_of(const std::vector<float>& grid, const Spectrum& spec) {
  std::vector<int> bin_of(grid.size(), -1);
  for (std::size_t m = 0; m < grid.size(); ++m) {
    // Both edges belong to a bin, so a point on an edge shared by two bins goes to the one that
    // comes first in the table. The break keeps overlapping bins from counting a point twice.
    for (int b = 0; b < spec.n(); ++b) {
      if (spec.elo[static_cast<std::size_t>(b)] <= grid[m] &&
          grid[m] <= spec.ehi[static_cast<std::size_t>(b)]) {
        bin_of[m] = b;
        break;
      }
    }
  }
  return bin_of;
}

}  // namespace

// Reads either an XSPEC history file, known by its first line, or a plain table of energy and
// counts with two words on its first line. Whatever spec held before is dropped first.
void read_spec_table_(const std::string& file, Spectrum& spec) {
  spec = Spectrum();
  std::ifstream in;
  if (!util::open_text_input(file, in)) util::exiterror_("Cannot open the energy grid file: " + file);
  std::string line;
  if (!std::getline(in, line)) util::exiterror_("Empty energy grid file: " + file);
  line = util::cut_to_width(line, 200);
  if (line.compare(0, kHistoryHeader.size(), kHistoryHeader) == 0) {
    read_spec_table_xspechis_(file, in, spec);
    return;
  }
  if (util::splitwords_(line).size() != 2)
    util::exiterror_("Unknown format of the energy grid file: " + file);
  // The first line was read only to tell the format and is itself data, so reading starts again
  // from the top. The clear drops the end-of-file flag that a file of one unterminated line leaves
  // behind.
  in.clear();
  in.seekg(0);
  long lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    const std::vector<std::string> w = util::splitwords_(util::cut_to_width(line, 200));
    // The table ends at the first line with fewer than two words or with a word that is no number.
    // The bins read up to there are kept and the rest of the file is ignored.
    if (w.size() < 2) break;
    double e, c;
    if (!read_real(w[0], e) || !read_real(w[1], c)) break;
    const float fe = static_cast<float>(e);
    // The energy is the middle of a bin 0.1 wide: 1.0 becomes 0.95 to 1.05. In a table with finer
    // steps the bins overlap, and bins_of then takes the first that fits.
    add_bin(spec, fe - 0.05f, fe + 0.05f, static_cast<float>(c), file, lineno);
  }
}

// The bin parameter wins, and the reference image is opened only when it is absent. With neither,
// the run stops with status 1.
void read_bin_factor_(int& bin, float& pixsize) {
  const std::string binpar = params::get_cl_par_("bin");
  if (params::defined_(binpar)) {
    params::get_parameter_value_("bin", bin, "j");
    if (bin < 1 || bin > kDetSize)
      util::exiterror_("The bin factor must lie in 1..8192: bin=" + binpar);
    pixsize = static_cast<float>(bin) * kDetPixelDeg;
  } else {
    const std::string refimg(util::significant(params::get_cl_par_("refimg")));
    if (!params::defined_(refimg)) {
      std::fflush(stdout);
      util::say_err((util::FreeLine() << "You have to set binning with either -bin parameter").str());
      util::say_err((util::FreeLine() << "our implicitly with -refimg ..").str());
      util::stop(1);
    }
    int status = 0;
    util::FitsFile f = util::FitsFile::open(refimg, READONLY, status);
    if (status != 0) util::exit_fitsio_(refimg, status);
    float c1 = 0, c2 = 0;
    fits_read_key(f, TFLOAT, "CDELT1", &c1, nullptr, &status);
    if (status != 0) util::exit_fitsio_("CDELT1, " + refimg, status);
    fits_read_key(f, TFLOAT, "CDELT2", &c2, nullptr, &status);
    if (status != 0) util::exit_fitsio_("CDELT2, " + refimg, status);
    // CDELT1 is commonly negative, so the sizes are averaged without their signs.
    pixsize = (std::fabs(c1) + std::fabs(c2)) * 0.5f;
    const float ratio = pixsize / kDetPixelDeg;
    // This range is the one that rounds to 1..8192. The test is written in the negative so that a
    // NaN pixel size is refused as well.
    if (!(ratio >= 0.5f && ratio < static_cast<float>(kDetSize) + 0.5f))
      util::exiterror_("The pixel size of " + refimg + " gives no bin factor in 1..8192");
    // lround takes halves away from zero, so a ratio of 0.5 still gives bin 1. An image pixel of
    // 0.00109333 degrees gives 8.
    bin = static_cast<int>(std::lround(ratio));
  }
  // Printed before pixsize is replaced below, so for a reference image the message shows the
  // image's own pixel size.
  util::say_out((util::FreeLine() << "   Bin factor is " << bin << "   pixel size is " << pixsize
                                  << " deg")
                    .str());
  // The map is drawn in whole DET pixels per map pixel: its pixel size is
  // that of the bin factor, whatever the reference image's own.
  pixsize = static_cast<float>(bin) * kDetPixelDeg;
}

// For 0.5 to 0.55 the points are 0.52, 0.54 and 0.56. Equal limits give one point, and emax below
// emin gives none.
std::vector<float> energy_grid_002(float emin, float emax) {
  std::vector<float> grid;
  if (emax < emin) return grid;
  float e = emin + 0.02f;
  for (;;) {
    // The cap also ends the loop when e can no longer pass emax, as with a NaN limit or an energy
    // so large that adding 0.02 is lost in single precision.
    if (static_cast<int>(grid.size()) >= kMaxGridPoints)
      util::exiterror_("Too many points in the 0.02 keV energy grid (emax - emin up to 220 keV)");
    grid.push_back(e);
    if (e > emax) break;
    e = e + 0.02f;
  }
  return grid;
}

// The same sum as in setup_chip_norms_, for one CCD. It rebuilds the grid, the bins and the area
// on each call, which setup_chip_norms_ avoids by sharing them between chips.
float setup_chip_norms_modcounts_(const Spectrum& spec, float emin, float emax, int ccd) {
  const std::vector<float> grid = energy_grid_002(emin, emax);
  std::vector<float> area(grid.size());
  for (std::size_t m = 0; m < grid.size(); ++m) area[m] = calib::hrma_onaxis_ea_(grid[m]);
  return counts_of(grid, bins_of(grid, spec), area, spec, ccd);
}

// Each norm is the chip's counts divided by those of the reference chip, so the reference chip
// itself gets 1. A chip with 120 against a reference of 150 gets 0.8.
void setup_chip_norms_(int nchips, const std::vector<int>& ccds, std::vector<float>& norms,
                       const std::string& refchip, const Spectrum& spec, float emin, float emax) {
  const std::string id = geometry::chip_name_to_idname_(refchip);
  char* end = nullptr;
  const long refccd = std::strtol(id.c_str(), &end, 10);
  // The whole name must be a number from 0 to 9. The test for an empty name is needed because
  // strtol gives 0 for it with end at the terminator, which would pass as CCD 0.
  if (id.empty() || *end != '\0' || refccd < 0 || refccd > 9)
    util::exiterror_("Cannot parse chip name: " + util::cut_to_width(refchip, 80));
  // The grid, its bins and the on-axis area are the same for every CCD.
  const std::vector<float> grid = energy_grid_002(emin, emax);
  const std::vector<int> bin_of = bins_of(grid, spec);
  std::vector<float> area(grid.size());
  for (std::size_t m = 0; m < grid.size(); ++m) area[m] = calib::hrma_onaxis_ea_(grid[m]);
  const float refcounts = counts_of(grid, bin_of, area, spec, static_cast<int>(refccd));
  // Guards the division below. Written this way, it stops on a NaN as well as on zero or less.
  if (!(refcounts > 0.0f)) util::exiterror_("Zero reference counts for the ref. spectrum");
  // Old norms are replaced here, while chip_norms_from_parameters appends to them.
  norms.assign(static_cast<std::size_t>(nchips), 0.0f);
  for (int k = 0; k < nchips; ++k) {
    const int ccd = ccds[static_cast<std::size_t>(k)];
    const float c = counts_of(grid, bin_of, area, spec, ccd);
    if (!(c > 0.0f)) {
      std::fflush(stdout);
      util::say_err((util::FreeLine() << "ERROR: Zero counts for the ref. spectrum in chip" << ccd).str());
      util::stop(1);
    }
    norms[static_cast<std::size_t>(k)] = c / refcounts;
  }
}

void chip_norms_from_parameters(const std::vector<int>& ccds, std::vector<float>& norms) {
  for (int ccd : ccds) {
    // Set anew for each CCD, so a value given for one chip does not carry over to the next. One
    // norm is added per list entry, which keeps the norms in step with a list when they start out
    // empty.
    float norm = 1.0f;
    const std::string name = "chipnorm" + std::to_string(ccd);
    if (params::defined_(params::get_cl_par_(name)))
      params::get_parameter_value_or_keep(name, norm, "e");
    norms.push_back(norm);
  }
}

}  // namespace quiltgen2
