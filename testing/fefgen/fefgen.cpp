// fefgen: writes the response inputs of the main job's RMF step: a
// multi-region FEF file (16 regions of 256 x 256 chip pixels on each CCD, one
// main Gaussian and a weak shoulder at nine energies) and a reference PI
// response (its energy grid, 1024 channels of 14.6 eV, the first one from
// 1.46 eV). Test-kit tool.
//
//   fefgen OUTDIR   ->  OUTDIR/acis_fef.fits, OUTDIR/ref_pi.rmf
#include <fitsio.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/demogen/demogen_model.h"

namespace {

// Both output files use this width, so line positions in the FEF and energy bounds in the
// reference response share one channel scale.
constexpr double kPiWidthEv = 14.6;
constexpr int kChannels = 1024;

// Called once per file, at the end: cfitsio's create and write calls return at once when status is
// already nonzero, so the writers need no check after each call.
bool ok(int status, const std::string& what) {
  if (status == 0) return true;
  char text[FLEN_STATUS];
  fits_get_errstatus(status, text);
  std::fprintf(stderr, "fefgen: %s: %s\n", what.c_str(), text);
  return false;
}

// The old file is removed first because cfitsio will not create over an existing one. The diskfile
// call takes the path literally, without cfitsio's bracket syntax. The empty primary array is
// needed since a table can only be an extension.
fitsfile* create(const std::string& path, int& status) {
  std::remove(path.c_str());
  fitsfile* f = nullptr;
  fits_create_diskfile(&f, path.c_str(), &status);
  long axes[1] = {0};
  fits_create_img(f, BYTE_IMG, 0, axes, &status);
  return f;
}

// Writes one row per CCD, region and energy: 10 x 16 x 9 = 1440 rows of 37 columns.
bool write_fef(const std::string& path) {
  int status = 0;
  fitsfile* f = create(path, status);
  std::vector<std::string> names = {"REGNUM", "CCD_ID", "CHIPX_LO", "CHIPX_HI", "CHIPY_LO", "CHIPY_HI", "ENERGY"};
  std::vector<std::string> forms = {"1I", "1I", "1I", "1I", "1I", "1I", "1E"};
  // The order fixes the column numbers used below: Gaussian k has its FWHM, POS and AMPL in
  // columns 8 + 3(k - 1) onwards, so G10_AMPL is column 37.
  for (int k = 1; k <= 10; ++k)
    for (const char* q : {"_FWHM", "_POS", "_AMPL"}) {
      names.push_back("G" + std::to_string(k) + q);
      forms.push_back("1E");
    }
  std::vector<char*> tt, tf;
  // cfitsio wants arrays of char pointers. These point into the strings, so names and forms must
  // not grow or change until the table is created.
  for (auto& n : names) tt.push_back(n.data());
  for (auto& n : forms) tf.push_back(n.data());
  char extname[] = "FUNCTION";
  fits_create_tbl(f, BINARY_TBL, 0, static_cast<int>(names.size()), tt.data(), tf.data(), nullptr, extname, &status);
  char model[] = "fg1+fg2+fg3+fg4+fg5+fg6+fg7+fg8+fg9+fg10";
  fits_write_key_str(f, "FUNCTION", model, "sum of ten Gaussians", &status);
  // In keV, as the ENERGY column stores them; the widths and positions below are worked out in eV.
  const double energies[] = {0.2, 0.5, 1.0, 2.0, 4.0, 6.0, 8.0, 10.0, 12.0};
  long row = 0;
  for (int ccd = 0; ccd < 10; ++ccd)
    for (int cx = 0; cx < 4; ++cx)
      for (int cy = 0; cy < 4; ++cy) {
        // Regions are numbered from 0 across all CCDs: ccd 7, cx 2, cy 1 gives 112 + 8 + 1 = 121.
        const short reg = static_cast<short>(ccd * 16 + cx * 4 + cy);
        // Chip pixels count from 1 and both limits are inclusive: cx 2 covers 513 to 768. The
        // resolution is taken at the middle row of the region, for cy 1 at 384.5 of 257 to 512.
        const short ints[6] = {reg, static_cast<short>(ccd), static_cast<short>(256 * cx + 1),
                               static_cast<short>(256 * cx + 256), static_cast<short>(256 * cy + 1),
                               static_cast<short>(256 * cy + 256)};
        // The demo's generator draws its events' energies from the same
        // resolution, so that the response describes the data.
        const double chip_row = 256.0 * cy + 128.5;
        for (double e : energies) {
          ++row;
          for (int c = 0; c < 6; ++c) {
            short v = ints[c];
            fits_write_col(f, TSHORT, c + 1, row, 1, 1, &v, &status);
          }
          float ef = static_cast<float>(e);
          fits_write_col(f, TFLOAT, 7, row, 1, 1, &ef, &status);
          const double ev = 1000.0 * e;
          // The model returns a Gaussian sigma, while the file holds full widths at half maximum.
          const double fwhm_ev = 2.35482 * demogen::resolution_sigma_ev(ccd, chip_row, ev);
          // Channel i holds (i - 1) .. i times 14.6 eV and the profile is
          // evaluated at whole channels: an energy's line is centred on the
          // channel that holds it, half a channel above E / 14.6 eV.
          const double pos = ev / kPiWidthEv + 0.5;
          // The energy is scaled first and the half channel added afterwards, so the shoulder
          // follows the same channel convention as the line.
          const double shoulder = demogen::kShoulderEnergy * ev / kPiWidthEv + 0.5;
          // Widths and positions are in channels, not eV; the shoulder's height is relative to the
          // main line's 1.
          const float g[2][3] = {{static_cast<float>(fwhm_ev / kPiWidthEv), static_cast<float>(pos), 1.0f},
                                 {static_cast<float>(demogen::kShoulderWidth * fwhm_ev / kPiWidthEv),
                                  static_cast<float>(shoulder), static_cast<float>(demogen::kShoulderHeight)}};
          for (int k = 1; k <= 10; ++k)
            for (int q = 0; q < 3; ++q) {
              // FUNCTION names ten Gaussians, so all ten are filled; numbers 3 to 10 have zero
              // amplitude and add nothing to the sum.
              float v = k <= 2 ? g[k - 1][q] : 0.0f;
              fits_write_col(f, TFLOAT, 8 + 3 * (k - 1) + q, row, 1, 1, &v, &status);
            }
        }
      }
  // Closing flushes what cfitsio still buffers, so the status is judged only after it.
  fits_close_file(f, &status);
  return ok(status, path);
}

// Writes a response that sends each energy bin wholly to one channel, followed by the channel
// bounds in EBOUNDS.
bool write_reference(const std::string& path) {
  int status = 0;
  fitsfile* f = create(path, status);
  // Bins of 0.01 keV from 0.3 keV, so the grid ends at 0.3 + 10.7 = 11 keV.
  const int nenerg = 1070;
  {
    char c1[] = "ENERG_LO", c2[] = "ENERG_HI", c3[] = "N_GRP", c4[] = "F_CHAN", c5[] = "N_CHAN", c6[] = "MATRIX";
    char f1[] = "1E", f2[] = "1E", f3[] = "1I", f4[] = "1I", f5[] = "1I", f6[] = "1E";
    char* tt[] = {c1, c2, c3, c4, c5, c6};
    char* tf[] = {f1, f2, f3, f4, f5, f6};
    char extname[] = "MATRIX";
    fits_create_tbl(f, BINARY_TBL, 0, 6, tt, tf, nullptr, extname, &status);
  }
  const struct {
    const char* key;
    const char* value;
  } texts[] = {{"HDUCLASS", "OGIP"},    {"HDUCLAS1", "RESPONSE"}, {"HDUCLAS2", "RSP_MATRIX"},
               {"HDUVERS", "1.3.0"},    {"HDUCLAS3", "REDIST"},   {"TELESCOP", "CHANDRA"},
               {"INSTRUME", "ACIS"},    {"DETNAM", "ACIS"},       {"FILTER", "NONE"},
               {"CHANTYPE", "PI"}};
  for (const auto& t : texts) fits_write_key_str(f, t.key, const_cast<char*>(t.value), nullptr, &status);
  long detchans = kChannels, tlmin = 1;
  fits_write_key_lng(f, "DETCHANS", detchans, "channels", &status);
  // The 4 refers to F_CHAN, the fourth column, and tells a reader that channel numbers start at 1.
  fits_write_key_lng(f, "TLMIN4", tlmin, nullptr, &status);
  fits_write_key_lng(f, "TLMAX4", detchans, nullptr, &status);
  for (long i = 1; i <= nenerg; ++i) {
    // Each edge is computed from the row number, not summed up, so rounding does not build up and
    // one row's upper edge equals the next row's lower edge exactly.
    float lo = static_cast<float>(0.3 + 0.01 * static_cast<double>(i - 1));
    float hi = static_cast<float>(0.3 + 0.01 * static_cast<double>(i));
    short one = 1;
    // 500 x (lo + hi) is the bin's middle in eV. Row 1: 305 / 14.6 = 20.9, cut to 20, plus 1 gives
    // channel 21, which spans 292 to 306.6 eV. The last row reaches channel 754, well below the
    // cap.
    short ch = static_cast<short>(std::min(kChannels, static_cast<int>(500.0 * (lo + hi) / kPiWidthEv) + 1));
    // One group of one channel with value 1, so every row of the matrix sums to 1.
    float v = 1.0f;
    fits_write_col(f, TFLOAT, 1, i, 1, 1, &lo, &status);
    fits_write_col(f, TFLOAT, 2, i, 1, 1, &hi, &status);
    fits_write_col(f, TSHORT, 3, i, 1, 1, &one, &status);
    fits_write_col(f, TSHORT, 4, i, 1, 1, &ch, &status);
    fits_write_col(f, TSHORT, 5, i, 1, 1, &one, &status);
    fits_write_col(f, TFLOAT, 6, i, 1, 1, &v, &status);
  }
  {
    char c1[] = "CHANNEL", c2[] = "E_MIN", c3[] = "E_MAX";
    char f1[] = "1J", f2[] = "1E", f3[] = "1E";
    char* tt[] = {c1, c2, c3};
    char* tf[] = {f1, f2, f3};
    char extname[] = "EBOUNDS";
    fits_create_tbl(f, BINARY_TBL, 0, 3, tt, tf, nullptr, extname, &status);
  }
  const struct {
    const char* key;
    const char* value;
  } eb[] = {{"HDUCLASS", "OGIP"}, {"HDUCLAS1", "RESPONSE"}, {"HDUCLAS2", "EBOUNDS"}, {"HDUVERS", "1.2.0"},
            {"TELESCOP", "CHANDRA"}, {"INSTRUME", "ACIS"}, {"DETNAM", "ACIS"}, {"FILTER", "NONE"},
            {"CHANTYPE", "PI"}};
  for (const auto& t : eb) fits_write_key_str(f, t.key, const_cast<char*>(t.value), nullptr, &status);
  fits_write_key_lng(f, "DETCHANS", detchans, "channels", &status);
  // CHANNEL is the first column here, so the limits carry the number 1, not 4 as in MATRIX.
  fits_write_key_lng(f, "TLMIN1", tlmin, nullptr, &status);
  fits_write_key_lng(f, "TLMAX1", detchans, nullptr, &status);
  for (long i = 1; i <= kChannels; ++i) {
    int ch = static_cast<int>(i);
    // Channel 1 starts at a tenth of its width, not at 0, as the
    // observatory's responses do: a fitting package with a logarithmic
    // energy axis refuses an E_MIN of 0.
    const double first = i == 1 ? 0.1 : static_cast<double>(i - 1);
    // Channel 1 gets 0.00146 to 0.0146 keV and channel 2 starts at 0.0146. Edges shared by
    // neighbours come from the same product, so they are equal bit for bit, which a test for gaps
    // relies on.
    float lo = static_cast<float>(kPiWidthEv * first / 1000.0);
    float hi = static_cast<float>(kPiWidthEv * static_cast<double>(i) / 1000.0);
    fits_write_col(f, TINT, 1, i, 1, 1, &ch, &status);
    fits_write_col(f, TFLOAT, 2, i, 1, 1, &lo, &status);
    fits_write_col(f, TFLOAT, 3, i, 1, 1, &hi, &status);
  }
  fits_close_file(f, &status);
  return ok(status, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: fefgen OUTDIR\n");
    return 1;
  }
  const std::string dir = argv[1];
  // OUTDIR must already exist, as nothing here creates it. If the FEF file fails, the reference
  // response is not attempted and the exit status is 1.
  return write_fef(dir + "/acis_fef.fits") && write_reference(dir + "/ref_pi.rmf") ? 0 : 1;
}
