#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "testing/demogen/demogen_files.h"
#include "testing/demogen/demogen_observation.h"

namespace demogen {

// ---- event islands ----

// X-ray events spread their charge over the 3x3 pixels about the event's
// own; a cosmic-ray or particle event also leaves charge in the outer ring
// of its 5x5 island, which is what the island cleaner looks for.
void write_islands(const std::string& path5, const std::string& path3, long nrows,
                   std::uint64_t seed) {
  Rng r(seed ^ 0x9e3779b9u);
  std::vector<std::array<short, 25>> isl(static_cast<std::size_t>(nrows));
  std::vector<short> ccd(static_cast<std::size_t>(nrows)), grade(ccd.size());
  for (long k = 0; k < nrows; ++k) {
    auto& a = isl[static_cast<std::size_t>(k)];
    for (auto& v : a) v = static_cast<short>(std::lround(2.5 * r.normal()));
    const double centre = 150 + 400 * r.uniform();
    a[12] = static_cast<short>(std::lround(centre));
    // Charge split into one neighbour and its corner for some events.
    if (r.uniform() < 0.45) {
      static constexpr int kNeighbours[4] = {7, 11, 13, 17};
      a[kNeighbours[static_cast<int>(4 * r.uniform()) % 4]] += static_cast<short>(std::lround(0.25 * centre));
    }
    const bool particle = r.uniform() < 0.12;
    if (particle) {
      // A track across the island: charge in the outer ring.
      const int row = static_cast<int>(5 * r.uniform()) % 5;
      for (int i = 0; i < 5; ++i) a[static_cast<std::size_t>(row * 5 + i)] += static_cast<short>(40 + std::lround(60 * r.uniform()));
    }
    ccd[static_cast<std::size_t>(k)] = static_cast<short>(kActiveCcds[static_cast<int>(kNumActive * r.uniform()) % kNumActive]);
    grade[static_cast<std::size_t>(k)] = static_cast<short>(particle ? 7 : draw_grade(r));
  }
  for (int which = 0; which < 2; ++which) {
    const bool five = which == 0;
    Fits f(five ? path5 : path3);
    f.empty_primary();
    mission_keys(f);
    f.checksum();
    if (five)
      f.table("EVENTS", {"CCD_ID", "STATUS", "GRADE", "FLTGRADE", "PHAS"}, {"1I", "32X", "1I", "1I", "25I"},
              {"", "", "", "", "adu"}, nrows);
    else
      f.table("EVENTS", {"CCD_ID", "GRADE", "PHAS"}, {"1I", "1I", "9I"}, {"", "", "adu"}, nrows);
    mission_keys(f);
    f.key("DATAMODE", std::string(five ? "VFAINT" : "FAINT"), "Data mode");
    f.comment("Synthetic event islands: X-ray events and about 12% particle tracks.");
    std::vector<short> phas;
    for (long k = 0; k < nrows; ++k) {
      const auto& a = isl[static_cast<std::size_t>(k)];
      if (five) {
        phas.insert(phas.end(), a.begin(), a.end());
      } else {
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) phas.push_back(a[static_cast<std::size_t>(j * 5 + i)]);
      }
    }
    f.column(1, TSHORT, 1, ccd);
    if (five) {
      std::vector<char> status(static_cast<std::size_t>(nrows) * 32, 0);
      fits_write_col_bit(f.f, 2, 1, 1, static_cast<LONGLONG>(status.size()), status.data(), &f.status);
      f.check("STATUS");
      f.column(3, TSHORT, 1, grade);
      f.column(4, TSHORT, 1, grade);
      f.column(5, TSHORT, 1, phas);
    } else {
      f.column(2, TSHORT, 1, grade);
      f.column(3, TSHORT, 1, phas);
    }
    f.checksum();
  }
}

}  // namespace demogen
