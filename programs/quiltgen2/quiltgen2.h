#pragma once
// The chip-map maker's routines. The first chip-map maker links the shared
// ones (reference spectra, bin factor, chip norms, vignetting weighting,
// polygon fill, DET-to-chip with retries, rotation) from this library.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace quiltgen2 {

inline constexpr int kMapSize = 1024;         // chip-mode map side
inline constexpr int kDetSize = 8192;         // DET plane side
inline constexpr float kDetPixelDeg = 0.00013666667f;
inline constexpr int kMaxSpecBins = 40000;
inline constexpr int kMaxGridPoints = 11000;  // 0.02 keV grid of the norms and vignetting
inline constexpr int kVignNodes = 512;
inline constexpr int kOutlineVertices = 8;
inline constexpr int kMaxCrossings = 1000;

struct BadPixel {
  int ccd, x1, x2, y1, y2;
};

// Process-wide tables of the rasteriser: the chip outline (clamped in place
// by the subarray), the bad-pixel rectangles and the shift kept by
// det2chip_bin_.
struct ChipMaskState {
  std::array<int, kOutlineVertices> outline_x{2, 512, 1023, 1023, 1023, 512, 2, 2};
  std::array<int, kOutlineVertices> outline_y{2, 2, 2, 512, 1023, 1023, 1023, 512};
  std::vector<BadPixel> badpix;
  bool shift_read = false;
  float shiftx = 0.0f, shifty = 0.0f;
};
ChipMaskState& chip_mask_state();

// State of ccd_qe2_: switches read on the first call, per-CCD QE0 caches.
struct CcdQe2State {
  bool initialised = false;
  bool corrcti = false, newcti = false, corrqeu = false;
  bool cont_on = false, cont_spatial = false, cont_caldb = false;
  bool tweak_s3 = false;
  float dead_area = 0.0f, lowecor = 1.0f, elowecor = 0.0f;
  std::array<bool, 10> loaded{};
  std::array<std::vector<float>, 10> qe0;
};
CcdQe2State& ccd_qe2_state();

// State of the MEKAL model: the table, read once.
struct MekalState {
  bool loaded = false;
  int ne = 0, nt = 0;
  std::vector<float> elo, ehi, t;
  std::vector<float> c, l;  // (i, k) at (k - 1) * ne + (i - 1)
};
MekalState& mekal_state();

void reset_for_tests();

// ---- Rasteriser ----
int fill_poly_floor_(float v);
int fill_poly_orig_to_binned_(int d, int bin);
int fill_poly_eorig_to_binned_(float v, int bin);
void fill_poly_find_segments_(float x0, const float* px, const float* py, int nvert, int& nseg,
                              std::vector<float>& starts, std::vector<float>& ends);
void det2chip_bin_(float detx, float dety, float& chipx, float& chipy, int& ccd, int bin);
// The ends of one scan segment of a polygon fill, DET column i (scan line
// i + 0.5) from row jlo to row jhi, with their chip positions and CCD.
struct SegmentChipEnds {
  int jlo = 0, jhi = 0, ccd = -1;
  float cxlo = 0.0f, cylo = 0.0f, cxhi = 0.0f, cyhi = 0.0f;
  // The chip position of row j, interpolated between the ends and kept
  // within chip pixels 2..1023.
  void at(int j, float& cx, float& cy) const {
    cx = cxlo;
    cy = cylo;
    if (jhi != jlo) {
      const float w = static_cast<float>(j - jlo) / static_cast<float>(jhi - jlo);
      cx = cxlo + (cxhi - cxlo) * w;
      cy = cylo + (cyhi - cylo) * w;
    }
    cx = std::isnan(cx) ? 2.0f : std::min(std::max(cx, 2.0f), 1023.0f);
    cy = std::isnan(cy) ? 2.0f : std::min(std::max(cy, 2.0f), 1023.0f);
  }
};
// In chip mode map pixel (i, j) is chip pixel (i, j) of ccd; otherwise each
// end goes through det2chip_bin_. Stops when the ends lie on different CCDs.
SegmentChipEnds fill_poly_segment_ends_(int i, int jlo, int jhi, int bin, bool chipmode, int ccd);
void chip_to_poscode_(int chipx, int chipy, int ccd, int& code);
void poscode_to_chip_(int code, int& ccd, int& chipx, int& chipy);
void fill_poly2_(const float* px, const float* py, int nvert, float value, float* map,
                 float* chipval, int* poscode, int nx, int ny, int bin, bool chipmode, int ccd);
// The chip outline to draw (the window or the chip's own, clamped to a
// subarray) with the manual shift; reading it also loads the bad-pixel file.
struct MaskOutline {
  std::vector<int> vx, vy;
  float shx = 0.0f, shy = 0.0f;
};
MaskOutline read_mask_outline_(bool subarray, int firstrow, int nrows, bool chipmode);

// Draws every chip's outline through `fill` (DET vertices, value, CCD), removes
// its bad pixels from map, then adds offset to every pixel.
using ChipFill = std::function<void(const float* px, const float* py, int nvert, float value, int ccd)>;
// The value of the chip drawn last on map pixel p (0 where none is).
using ChipValue = std::function<float(std::size_t p)>;
void draw_chip_masks_(float* map, const ChipValue& chipval, int nx, int ny, int bin, int nchips,
                      const std::vector<int>& ccds, const std::vector<float>& norms, float offset,
                      bool chipmode, const MaskOutline& outline, const ChipFill& fill);

// chipval may be null: the bad-pixel cut then takes the chip values from the
// position codes.
void make_chip_mask2_(float* map, float* chipval, int* poscode, int nx, int ny, int bin,
                      int nchips, const std::vector<int>& ccds, const std::vector<float>& norms,
                      float offset, bool subarray, int firstrow, int nrows, bool chipmode);

// ---- Rotation ----
void rotate_img__shift_(const float* in, int n, float* out, float s, float fill);
void rotate_img__shiftxy_(float* img, int nx, int ny, float sx, float sy, float fill);
void rotate_img__iflipx_(float* img, int nx, int ny, int cx, float fill);
void rotate_img__iflipy_(float* img, int nx, int ny, int cy, float fill);
void rotate_img__transpose_(float* img, int nx, int ny, int cx, int cy, float fill);
void rotate_img__plus90_(float* img, int nx, int ny, int cx, int cy, float fill);
void rotate_img__minus90_(float* img, int nx, int ny, int cx, int cy, float fill);
void rotate_img__180_(float* img, int nx, int ny, int cx, int cy, float fill);
void rotate_img__rot_(float* img, int nx, int ny, int cx, int cy, float angle, float fill,
                      int nsub);
void rotate_img_main_(float* img, int nx, int ny, float xc, float yc, float angle, float fill,
                      int nsub);

// ---- Reference spectra and norms ----
struct Spectrum {
  std::vector<float> elo, ehi, counts;
  int n() const { return static_cast<int>(counts.size()); }
};
void read_spec_table_(const std::string& file, Spectrum& spec);
void read_bin_factor_(int& bin, float& pixsize);
// The 0.02 keV grid emin + 0.02, ... up to the first point above emax.
std::vector<float> energy_grid_002(float emin, float emax);
float setup_chip_norms_modcounts_(const Spectrum& spec, float emin, float emax, int ccd);
void setup_chip_norms_(int nchips, const std::vector<int>& ccds, std::vector<float>& norms,
                       const std::string& refchip, const Spectrum& spec, float emin, float emax);
// The norms given on the command line: chipnorm<ccd> for each CCD in turn,
// appended to norms; an absent one, or one whose value holds no number
// ("chipnorm3=,5"), is 1.
void chip_norms_from_parameters(const std::vector<int>& ccds, std::vector<float>& norms);

// ---- Spectral weighting ----
void ccd_qe2_(const float* e, int ie, int ne, float chipx, float chipy, int ccd, float& qe0,
              float& qe);
// ccd_qe2_ for the energy indices bfirst..blast in turn (qe0[0], qe[0] for
// bfirst), the same values as one call per index.
void ccd_qe2_band_(const float* e, int bfirst, int blast, int ne, float chipx, float chipy,
                   int ccd, float* qe0, float* qe);
// The DET position of map pixel (i, j) where the mirror is looked at: the
// pixel's DET centre, or in chip mode the DET position of chip pixel (i, j)
// of the CCD.
void pixel_det_position_(int i, int j, int bin, bool chipmode, int ccd, float& x, float& y);
// chip_ccd: -1 for a DET map; in chip mode the CCD whose chip pixels the map
// holds (the chip drawn last).
void mult_chip_mask_vign_(float* map, int nx, int ny, int bin, const Spectrum& spec, float emin,
                          float emax, int chip_ccd = -1);
void weight_chip_mask_qe_(float* map, float* chipval, int* poscode, int nx, int ny, int bin,
                          int nchips, const std::vector<int>& ccds,
                          const std::vector<float>& norms, float offset, bool subarray,
                          int firstrow, int nrows, bool chipmode, bool mirror,
                          const Spectrum& spec, float emin, float emax);

// ---- Model spectrum ----
void loadmekalfile_(const std::string& file, MekalState& s);
void mekal_(float t, float abund, float z, int n, const float* edges, float* spectrum);
void form_refspec_(std::string& name, float& emin, float& emax, Spectrum& spec, int capacity);

// ---- Driver ----
struct MapSetup {
  int nx = 0, ny = 0, bin = 1;
  float pixsize = 0.0f;
  std::vector<int> ccds;
  std::vector<float> norms;
  float offset = 0.0f;
  std::string outfile, aimpoint, fpsys;
  bool mirror = true, qe = true, useroll = false, subarray = true, chipmode = false;
  float roll = 0.0f;
  int firstrow = 1, nrows = 1023;
  Spectrum spec;
  float emin = 0.0f, emax = 0.0f;
};
// Refuses (status 1) an output that is a directory or an input read so far.
void refuse_unusable_output_(const std::string& out);
// Refuses an event list (evtfile) whose events table holds no rows.
void check_event_list_rows_();
// The map's reference pixel, about which it turns.
float crpix_of_bin(int bin);
void write_chip_map(const MapSetup& m, const std::vector<float>& map);
void make_chip_mask_0_(MapSetup& m);
void driver(int argc, char** argv);

}  // namespace quiltgen2
