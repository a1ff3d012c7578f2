// Chip norms from the tabulated QE alone: the counts that the reference
// spectrum, as measured on the reference chip, would give on each chip.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "calib/ccd_qe.h"
#include "geometry/chipnames.h"
#include "params/params.h"
#include "programs/quiltgen/quiltgen.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quiltgen {

namespace {

// The vectors are parallel: qe[k] is the efficiency at energy e[k].
struct QeTable {
  int n = 0;
  std::vector<float> e, qe;
};

// A general ccd_qe parameter takes precedence over the one for the single chip, whose name ends in
// the lower-case chip name. If neither is set the run stops.
QeTable read_table_of(int ccd) {
  const std::string lname = util::to_lower(geometry::chip_id_to_normname_(ccd));
  std::string file(util::significant(params::get_cl_par_("ccd_qe")));
  if (!params::defined_(file)) file = std::string(util::significant(params::get_cl_par_("ccd_qe_" + lname)));
  if (!params::defined_(file)) util::exiterror_("ccd_qe is not set for " + lname);
  QeTable t;
  calib::read_ccd_qe_(file, t.n, t.e, t.qe, ccd);
  return t;
}

bool in_band(float c, float emin, float emax) { return c >= emin && c <= emax; }

float centre(const Spectrum& spec, std::size_t b) { return (spec.elo[b] + spec.ehi[b]) * 0.5f; }

}  // namespace

// Returns the plain mean of the table entries inside [lo, hi], or the entry nearest the bin's
// centre when none falls inside. With energies 1.0, 1.1, 1.2 and QE 0.8, 0.9, 0.7, the bin 0.99 to
// 1.12 gives 0.85, while 1.13 to 1.16 holds no entry and takes 0.9 from 1.1.
float setup_chip_norms_qe_avqe_(const std::vector<float>& e, const std::vector<float>& qe, int n,
                                float lo, float hi) {
  // The row count is capped by both vector lengths, so a too large n cannot index past either; an
  // empty table yields 0.
  const int m = std::min(n, static_cast<int>(std::min(e.size(), qe.size())));
  if (m < 1) return 0.0f;
  float sum = 0.0f;
  int count = 0;
  for (int k = 0; k < m; ++k) {
    if (lo <= e[static_cast<std::size_t>(k)] && e[static_cast<std::size_t>(k)] <= hi) {
      sum += qe[static_cast<std::size_t>(k)];
      ++count;
    }
  }
  if (count > 0) return sum / static_cast<float>(count);
  const float c = (lo + hi) * 0.5f;
  int best = 0;
  float dbest = std::fabs(e[0] - c);
  for (int k = 1; k < m; ++k) {
    const float d = std::fabs(e[static_cast<std::size_t>(k)] - c);
    // The strict comparison keeps the earlier entry when two are equally near.
    if (d < dbest) {
      dbest = d;
      best = k;
    }
  }
  return qe[static_cast<std::size_t>(best)];
}

// Divides the reference chip's QE out of the measured counts, giving the counts at unit
// efficiency. Bins centred outside the band keep their raw counts, which
// setup_chip_norms_qe_modcounts_ leaves out by the same in_band test; the two tests must stay
// alike.
void setup_chip_norms_qe_corcounts_(const Spectrum& spec, float emin, float emax,
                                    const std::vector<float>& eref,
                                    const std::vector<float>& qeref, int nref,
                                    std::vector<float>& corrected) {
  corrected.assign(static_cast<std::size_t>(spec.n()), 0.0f);
  for (std::size_t b = 0; b < corrected.size(); ++b) {
    if (!in_band(centre(spec, b), emin, emax)) {
      corrected[b] = spec.counts[b];
      continue;
    }
    const float q = setup_chip_norms_qe_avqe_(eref, qeref, nref, spec.elo[b], spec.ehi[b]);
    // A reference QE of 0 in the band would turn every norm into inf/inf.
    if (!(q > 0.0f))
      util::exiterror_("Reference chip QE is not above 0 in the band at " +
                       std::string(util::trim((util::FreeLine() << centre(spec, b)).str())) +
                       " keV");
    corrected[b] = spec.counts[b] / q;
  }
}

// Applies one chip's QE to the corrected counts and sums over the band. With the reference chip's
// own table this returns its measured counts, apart from rounding.
float setup_chip_norms_qe_modcounts_(const Spectrum& spec, const std::vector<float>& corrected,
                                     float emin, float emax, const std::vector<float>& e,
                                     const std::vector<float>& qe, int n) {
  float sum = 0.0f;
  for (std::size_t b = 0; b < static_cast<std::size_t>(spec.n()) && b < corrected.size(); ++b) {
    if (!in_band(centre(spec, b), emin, emax)) continue;
    sum += corrected[b] * setup_chip_norms_qe_avqe_(e, qe, n, spec.elo[b], spec.ehi[b]);
  }
  return sum;
}

// Each norm is a chip's predicted counts over those of the reference chip. With one bin of 100
// counts, a reference QE of 0.8 gives 125 corrected counts; a chip with QE 0.6 would then see 75,
// so its norm is 0.75.
void setup_chip_norms_qe_(int nchips, const std::vector<int>& ccds, std::vector<float>& norms,
                          const std::string& refchip, const Spectrum& spec, float emin,
                          float emax) {
  const std::string id = geometry::chip_name_to_idname_(refchip);
  char* end = nullptr;
  const long refccd = std::strtol(id.c_str(), &end, 10);
  // The whole text must be a number from 0 to 9. The empty test is needed because strtol on an
  // empty string returns 0 with end at the terminator, which would pass as CCD 0.
  if (id.empty() || *end != '\0' || refccd < 0 || refccd > 9)
    util::exiterror_("Cannot parse chip name: " + util::cut_to_width(refchip, 80));
  QeTable ref;
  std::vector<QeTable> tables;
  {
    // The enclosing braces limit the lifetime of expand to the table lookups.
    params::ExpansionOn expand;
    ref = read_table_of(static_cast<int>(refccd));
    for (int k = 0; k < nchips; ++k) tables.push_back(read_table_of(ccds[static_cast<std::size_t>(k)]));
  }
  std::vector<float> corrected;
  setup_chip_norms_qe_corcounts_(spec, emin, emax, ref.e, ref.qe, ref.n, corrected);
  const float refcounts =
      setup_chip_norms_qe_modcounts_(spec, corrected, emin, emax, ref.e, ref.qe, ref.n);
  if (!(refcounts > 0.0f)) util::exiterror_("Zero reference counts for the ref. spectrum");
  norms.assign(static_cast<std::size_t>(nchips), 0.0f);
  for (int k = 0; k < nchips; ++k) {
    const QeTable& t = tables[static_cast<std::size_t>(k)];
    const float c = setup_chip_norms_qe_modcounts_(spec, corrected, emin, emax, t.e, t.qe, t.n);
    // A chip without counts, or with a NaN sum, ends the run instead of receiving an unusable
    // norm.
    if (!(c > 0.0f)) {
      std::fflush(stdout);
      util::say_err((util::FreeLine() << "ERROR: Zero counts for the ref. spectrum in chip"
                                      << ccds[static_cast<std::size_t>(k)])
                        .str());
      util::stop(1);
    }
    norms[static_cast<std::size_t>(k)] = c / refcounts;
  }
}

}  // namespace quiltgen
