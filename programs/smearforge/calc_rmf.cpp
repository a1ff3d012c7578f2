#include "programs/smearforge/calc_rmf.h"

#include <fitsio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "params/params.h"
#include "programs/smearforge/fef.h"
#include "programs/smearforge/profile.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/run_files.h"
#include "util/staged_file.h"
#include "util/strings.h"
#include "wmap/get_stf_offset.h"
#include "wmap/pixel_walk.h"
#include "wmap/putwarning.h"

namespace smearforge {

namespace {

constexpr int kReadyCcds = 8;
constexpr int kBands = 8;

// A temporary file from mkstemp under $TMPDIR, removed when it goes out of scope.
class TempFile {
 public:
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/psumatr.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    {
      const util::DeferredSignals hold;
      fd_ = mkstemp(buf.data());
      if (fd_ >= 0) {
        path_ = buf.data();
        on_signal_.emplace(path_);
      }
    }
    if (fd_ < 0) util::exiterror_("cannot create a temporary list file in " + pattern.substr(0, pattern.size() - 15));
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    std::remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  bool write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_ = -1;
  std::string path_;
  std::optional<util::RemovedOnSignal> on_signal_;
};

std::string par(const char* name) { return std::string(util::significant(params::get_cl_par_(name))); }

}  // namespace

bool yccdbin_for(int fptemp, int y[kCcds]) {
  int others = 0;
  if (fptemp == -90 || fptemp == -110 || fptemp == -120) {
    others = 32;
  } else if (fptemp == -100) {
    others = 1;
  } else {
    return false;
  }
  for (int c = 0; c < kCcds; ++c) y[c] = others;
  y[5] = 16;
  y[7] = 32;
  return true;
}

std::vector<RegionEntry> region_table(const int yccdbin[kCcds]) {
  std::vector<RegionEntry> t;
  for (int c = 0; c < kCcds; ++c)
    for (int ix = 0; ix < kXccdbin[c]; ++ix)
      for (int iy = 0; iy < yccdbin[c]; ++iy) t.push_back({c, ix, iy});
  return t;
}

std::size_t region_index(const int yccdbin[kCcds], int ccd, int ix, int iy) {
  std::size_t first = 0, size = 0;
  for (int c = 0; c < kCcds; ++c) {
    const std::size_t n = static_cast<std::size_t>(kXccdbin[c]) * static_cast<std::size_t>(yccdbin[c]);
    if (c < ccd) first += n;
    size += n;
  }
  if (ccd < 0 || ccd >= kCcds || ix < 0 || ix >= kXccdbin[ccd] || iy < 0 || iy >= yccdbin[ccd]) return size;
  return first + static_cast<std::size_t>(ix) * static_cast<std::size_t>(yccdbin[ccd]) + static_cast<std::size_t>(iy);
}

std::string fef_name(int ccd, int ix, int iy, int fptemp) {
  static const char node_code[] = "abcd";
  const int width = 1024 / kXccdbin[ccd];
  const int z = static_cast<int>(static_cast<float>(width) * (static_cast<float>(ix) + 0.5f));
  const int node = z / 256;
  const int xi = (z % 256) / width;
  std::string name = "acis" + util::fmt_i(ccd, 1) + std::string(1, node >= 0 && node < 4 ? node_code[node] : '?') +
                     "_x" + util::fmt_i(xi, 2, 2) + "_y" + util::fmt_i(iy, 2, 2) + "_FP" + util::fmt_i(fptemp, 4);
  util::rmblanks_(name);
  return name;
}

std::string ready_made_name(int ccd, int band) {
  std::string name = "ccd" + util::fmt_i(ccd, 1) + "_y" + util::fmt_i(128 * (band - 1) + 1, 3) + "-" +
                     util::fmt_i(128 * band, 4) + ".rmf";
  util::rmblanks_(name);
  return name;
}

int run_outside_program(const std::vector<std::string>& argv) { return util::run_and_wait(argv); }

bool copy_file(const std::string& from, const std::string& to) {
  util::note_input(from);
  util::refuse_output_over_inputs(to);
  // The copy is the run's RMF: its energies are taken as the reference's are.
  check_response_energies(from);
  // The staged file refuses a directory as its final name.
  util::StagedFile stage(to);
  if (!stage.ok() || !util::copy_new_file(from, stage.path())) return false;
  // The copy must hold the whole matrix the source declares.
  if (util::check_fits_whole(stage.path()) != 0) {
    fits_clear_errmsg();
    return false;
  }
  return stage.commit();
}

namespace {

// What the assembly reads once its reference is in: where the ready-made
// matrices are (PSUcorrRMF), or the region grid and where its FEF files are.
struct RegionSetup {
  bool psu = false;
  // Where the ready-made matrices are: PSUpath with a "/" after it, or
  // nothing when it is not given.
  std::string prefix;
  int fptemp = 0;
  std::string fefdir, fefaffix;
  bool fixlower = false;
  int yccdbin[kCcds] = {0};
  std::vector<RegionEntry> regions;

  // The region table entry of rounded chip position (cx, cy) of a CCD, or
  // regions.size() for a position beyond the CCD's grid or on no chip.
  std::size_t region_at(int ccd, int cx, int cy) const {
    if (ccd < 0 || ccd >= kCcds) return regions.size();
    return region_index(yccdbin, ccd, cx / (1024 / kXccdbin[ccd]), cy / (1024 / yccdbin[ccd]));
  }
};

// 2, after the reference: the mode and its parameters.
RegionSetup read_region_setup() {
  RegionSetup r;
  r.psu = params::yespar_("PSUcorrRMF");
  if (r.psu) {
    const std::string psupath = par("PSUpath");
    if (params::defined_(psupath)) {
      r.prefix = psupath;
      if (!r.prefix.empty() && r.prefix.back() != '/') r.prefix += "/";
    }
    return r;
  }
  if (!params::defined_(par("fptemp"))) util::exiterror_("fptemp=? (focal plane temperature)");
  // An integer in free format; a text that holds no number (a comma
  // first) leaves fptemp at 0, which no temperature is.
  params::get_pv_default_("fptemp", r.fptemp, 0, "j");
  r.fefdir = par("fefdir");
  if (!params::defined_(r.fefdir)) util::exiterror_("fefdir=?");
  r.fefaffix = par("fefaffix");
  if (!params::defined_(r.fefaffix)) util::exiterror_("fefaffix=?");
  const std::string fl = par("fixlowermf");
  r.fixlower = params::defined_(fl) && !util::no_(fl);
  if (!yccdbin_for(r.fptemp, r.yccdbin)) {
    util::say_err(
        (util::FreeLine() << "Only focal plane temperatures -90,-100, -110, and -120 are supported").str());
    util::stop(1);
  }
  r.regions = region_table(r.yccdbin);
  return r;
}

// The weights of step 4: per region of the table, or per ready-made matrix
// (band fastest, (k - 1) x 8 + CCD), and their total.
struct RegionWeights {
  // Region weights in 64 bits: a 32-bit sum of large pixels overflows.
  std::vector<double> rspw;
  std::vector<double> psu = std::vector<double>(static_cast<std::size_t>(kReadyCcds) * kBands, 0.0);
  double total = 0.0;
  bool copied = false;  // the one ready-made matrix is copied as the RMF
};

// 4a. The region of the weighted mean position, of weight 1; in the
// ready-made mode its matrix copied as the RMF.
void weigh_mean_position(const RegionSetup& r, const MapInput& m, float dy, float dz, float s, RegionWeights& w) {
  const WeightedSums sums = weighted_position_sums(m, dy, dz);
  if (!(sums.w != 0.0)) util::exiterror_(r.psu ? "totweight <= 0" : "total weight = 0");
  const wmap::ChipPlace c = wmap::ChipFinder::on_detector(s).at(static_cast<float>(sums.wx / sums.w),
                                                                 static_cast<float>(sums.wy / sums.w));
  const int rx = nint(c.chipx), ry = nint(c.chipy);
  if (r.psu) {
    if (c.ccd < 0 || c.ccd >= kReadyCcds)
      util::exiterror_("the weighted mean position of the map is on no CCD 0..7 with ready-made matrices");
    const int band = std::max(ry - 1, 0) / 128;
    const std::string name = ready_made_name(c.ccd, band + 1);
    util::say_out((util::FreeLine() << "PSUcorrRMF: use " << name).str());
    const std::string out = par("o");
    if (!copy_file(r.prefix + name, out)) util::exiterror_("cannot copy " + r.prefix + name + " to " + out);
    w.copied = true;
  } else {
    const std::size_t n = r.region_at(c.ccd, rx, ry);
    if (n < r.regions.size()) w.rspw[n] = 1.0;
  }
  w.total = 1.0;
}

// 4b. Every weighted pixel adds its weight to the total and to its region
// (or ready-made matrix).
void weigh_every_pixel(const RegionSetup& r, const MapInput& m, float dy, float dz, float s, RegionWeights& w) {
  const wmap::ChipFinder chips = wmap::ChipFinder::on_detector(s);
  wmap::for_each_weighted_pixel(m.map->data(), m.nx, m.ny, m.wcs, dy, dz, [&](const wmap::WeightedPixel& p) {
    w.total += p.w;
    const wmap::ChipPlace c = chips.at(p);
    const int rx = nint(c.chipx), ry = nint(c.chipy);
    if (r.psu) {
      // Weight off the ready-made grid (CCD 8, 9 or no chip) has no
      // matrix to go to: it is left out of the sum below.
      if (c.ccd < 0 || c.ccd >= kReadyCcds) return;
      const int band = std::max(ry - 1, 0) / 128;
      w.psu[static_cast<std::size_t>(band) * kReadyCcds + static_cast<std::size_t>(c.ccd)] += p.w;
    } else {
      const std::size_t n = r.region_at(c.ccd, rx, ry);
      if (n < r.regions.size()) w.rspw[n] += p.w;
    }
  });
  if (!(w.total > 0.0)) util::exiterror_(r.psu ? "totweight <= 0" : "total weight = 0");
}

// 5. The outside program sums the ready-made matrices into the output.
void sum_ready_made(const RegionSetup& r, const RegionWeights& rw) {
  // CCDs 8 and 9 (and positions on no chip) have no ready-made matrix: the
  // sum is normalised over the weight that has one, and what is left out
  // is said.
  double covered = 0.0;
  for (const double w : rw.psu)
    if (w > 0.0) covered += w;
  if (!(covered > 0.0)) util::exiterror_("no weight on CCDs 0..7, which have the ready-made matrices");
  if (covered < rw.total)
    wmap::putwarning_("calc_rmf", util::free_number((rw.total - covered) / rw.total) +
                                      " of the weight lies on no CCD with a ready-made matrix (CCDs 0..7)"
                                      " and is left out");
  std::string list;
  std::vector<std::string> summed;
  for (int c = 0; c < kReadyCcds; ++c)
    for (int k = 1; k <= kBands; ++k) {
      const double w = rw.psu[static_cast<std::size_t>(k - 1) * kReadyCcds + static_cast<std::size_t>(c)];
      if (w > 0.0) {
        summed.push_back(r.prefix + ready_made_name(c, k));
        list += summed.back() + " " + std::string(util::significant((util::FreeLine() << (w / covered)).str())) + "\n";
      }
    }
  TempFile listfile;
  if (!listfile.write_all(list)) util::exiterror_("cannot write the list file " + listfile.path());
  const std::string out = par("o");
  // The matrices summed are inputs of the run: the sum may replace none of
  // them, nor any other input.
  for (const std::string& name : summed) util::note_input(name);
  util::refuse_directory_output(out);
  util::refuse_output_over_inputs(out);
  const std::vector<std::string> argv = {"addrmf", "@" + listfile.path(), "rmffile=" + out};
  util::say_out((util::FreeLine() << argv[0] + " " + argv[1] + " " + argv[2]).str());
  const int rc = run_outside_program(argv);
  if (rc != 0) {
    if (rc < 0) util::exiterror_("addrmf could not be run or did not end normally");
    util::exiterror_("addrmf failed with exit status " + std::to_string(rc));
  }
  // An outside program's success is taken only with a whole file to show for it.
  const int status = util::check_fits_whole(out);
  if (status != 0) util::exit_fitsio_(out, status);
}

// 7. The rows of the regions whose weight is above the threshold t, added
// with their weight fractions; returns the kept fraction.
double add_region_rows(RmfBuffers& b, const RegionSetup& r, const RegionWeights& rw, double t) {
  float eminrmf = -10000.0f;
  params::get_pv_default_("eminrmf", eminrmf, -10000.0f, "e");
  check_eminrmf(eminrmf, b.nchan);
  util::say_out((util::FreeLine() << " Weight      File  ").str());
  FefTable current, lower;
  std::string lower_path = "123456789";
  std::vector<float> row(static_cast<std::size_t>(b.nchan) + 1, 0.0f);
  Components c, cl;
  double kept = 0.0;
  const double total = rw.total;
  for (std::size_t n = 0; n < r.regions.size(); ++n) {
    const double w = rw.rspw[n];
    if (!(w > t)) continue;
    const RegionEntry& reg = r.regions[n];
    const std::string path = r.fefdir + "/" + fef_name(reg.ccdid, reg.ccdx_code, reg.ccdy_code, r.fptemp) + r.fefaffix;
    util::say_out(util::fmt_f(w / total, 7, 5) + "  " + path);
    loadfef_(path, current);
    if (r.fixlower) {
      const std::string lp = r.fefdir + "/" + fef_name(reg.ccdid, reg.ccdx_code, 0, r.fptemp) + r.fefaffix;
      if (lp != lower_path) {
        lower_path = lp;
        loadfef_(lp, lower);
      }
    }
    for (int e = 1; e <= b.nenerg; ++e) {
      const float energy = 0.5f * (b.energ_lo[static_cast<std::size_t>(e - 1)] + b.energ_hi[static_cast<std::size_t>(e - 1)]);
      find_coeff_(energy, current, c);
      if (r.fixlower) {
        find_coeff_(energy, lower, cl);
        for (int k = 2; k <= kComponents; ++k)
          if (c.pos[k - 1] < 0.0f) {
            c.fwhm[k - 1] = cl.fwhm[k - 1];
            c.pos[k - 1] = cl.pos[k - 1];
            c.ampl[k - 1] = cl.ampl[k - 1];
          }
      }
      fill_in_matr_(row.data(), b.nchan, c, eminrmf);
      add_row(b, e, row.data(), w, total);
    }
    kept += w / total;
  }
  return kept;
}

}  // namespace

void calc_rmf_(RmfBuffers& b, MapInput& m) {
  // 1. Start.
  float dy = 0.0f, dz = 0.0f;
  wmap::stf_offsets_(dy, dz);
  const int chatter = params::yespar_("debug") ? 10 : 0;
  std::fill(b.resp.begin(), b.resp.end(), 0.0f);

  // 2. Reference, grid and the mode's parameters.
  read_reference_response(b, chatter);
  const RegionSetup setup = read_region_setup();
  RegionWeights weights;
  weights.rspw.assign(setup.regions.size(), 0.0);

  // 3. Geometry and map.
  start_geometry();
  read_map_values(m);
  const float s = map_pixel_scale(m.wcs);

  // 4. Weights.
  if (params::yespar_("one_fef_in_reg"))
    weigh_mean_position(setup, m, dy, dz, s, weights);
  else
    weigh_every_pixel(setup, m, dy, dz, s, weights);

  if (setup.psu) {
    // 5. After the copy of the one-region form there is nothing to sum:
    // addrmf would only replace the copied matrix by the sum of an empty list.
    if (!weights.copied) sum_ready_made(setup, weights);
    return;
  }

  // 6. Threshold.
  const double t = region_threshold(weights.rspw.data(), static_cast<int>(weights.rspw.size()), weights.total);

  // 7-8. Rows of the used regions, then the grouping.
  finish_matrix(b, add_region_rows(b, setup, weights, t), chatter);
}

}  // namespace smearforge
