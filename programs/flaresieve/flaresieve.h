#pragma once
// flaresieve: light curves from event lists, screening of anomalous bins by
// sigma or factor limits, and good-time intervals with those bins cut out.
// Every message goes to standard output.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kvpar/if_goodttime.h"
#include "util/fits.h"
#include "util/staged_file.h"

namespace flaresieve {

// The program's table limits.
constexpr long kMaxEvents = 4000000;  // rows of one event file (maxev)
constexpr int kMaxLc = 50000;         // last light-curve bin index (maxlc): bins 0..kMaxLc
constexpr int kMaxGti = 2048;         // intervals of the program's own GTI table (maxgti)
constexpr int kNumChips = 10;

inline constexpr std::string_view kBanner = " This is flaresieve v140807";
inline constexpr std::string_view kCreator = "flaresieve v240307";

// Column-1 codes of the light curve after the exposure pass.
constexpr float kBadBin = -1.0f;     // to be cut from the good times
constexpr float kNoGoodTime = -2.0f;  // no good time at all; never cut

// The program's process-global tables.
struct FlaresieveState {
  std::vector<double> ttime;         // TIME of the event file being read
  std::vector<unsigned char> accd;   // its CCD_ID (ACIS files)
  std::vector<float> rlight1;        // bins 0..kMaxLc: main counts, then value or code
  std::vector<float> rlight2;        // reference counts (ratio mode)
  std::vector<float> rlchip;         // [bin * kNumChips + chip]: counts, then rates
  std::array<bool, kNumChips> chips{};
};
FlaresieveState& flaresieve_state();
void reset_for_tests();
// Sizes the bin tables and sets them to zero.
void clear_tables();

// The run's new files. Each is written whole under a temporary name beside
// its final name as soon as its content is known, and put in place only by
// commit(), once the run has done its whole job; whatever is not committed
// is removed when the object goes. So a run that stops or fails half-way
// leaves none of its outputs, and every earlier file of those names stays
// as it was.
class PendingOutputs {
 public:
  PendingOutputs() = default;
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;

  // Writes text to a new temporary file beside path. False, with nothing
  // left behind, when it cannot be written whole. failure_line is written
  // if the file cannot be put in place at commit().
  bool add_text(const std::string& path, const std::string& text, std::string failure_line);
  // The cleaned GTI file in FITS form, written and not yet committed.
  void add_fits(util::NewFitsFile file);
  // Checks the FITS file on disk first (the step most likely to fail), then
  // puts every file in place in the order it was written, the FITS file
  // (always written last) last. False, with the failure reported, when one
  // cannot be put in place; the files not yet in place are then removed.
  bool commit();

 private:
  struct Text {
    util::StagedFile file;
    std::string failure_line;
  };
  std::vector<Text> texts_;
  util::NewFitsFile fits_;
};

struct Settings {
  int num_datafiles = 0;
  double binsize = 200.0;
  bool mean_preset = false;
  float mean = 0.0f;
  float clip = 3.0f;
  bool sigma_mode = false;
  float max_sigma = 0.0f;
  float max_factor = 2.0f;
  bool tstart_manual = false;
  double tstart = 0.0;
  bool ignore_nodata = false;
  bool ignore_spikes = false;
  bool ignore_neg_dev = false;
  bool write_table_lc = false;
  bool write_separate_chips = false;
  bool ratio = false;
};

// What the steps of one run share.
struct Run {
  Settings set;
  int gti_capacity = kMaxGti;
  std::vector<kvpar::Interval> gti;  // the program's table (in time order)
  bool gti_fits = false;
  kvpar::GtiSource gti_source = kvpar::GtiSource::kAllGood;
  std::vector<std::string> inputs;  // every file the run read, for the output checks

  bool tstart_known = false;
  double tstart = 0.0;
  bool gti_start_flag = false;
  bool acis = false;          // left by the last event file whose name was found
  long long max_event_bin = -1;  // highest bin that received an event

  int first = 0, last = -1;  // bins with good time
  double boundary_counter = 0.0;  // whole seconds; a bin may outgrow any integer
  long long lowexp_counter = 0;
  double zero_rate_time = 0.0;
  double mean = 0.0;
  double mean_ref = 0.0;  // mean reference count per bin (ratio mode)
  float lo = 0.0f, hi = 0.0f;
  double t_in = 0.0;
  double good_left = 0.0;
  bool output_failed = false;  // a light-curve file could not be written
  PendingOutputs outputs;
};

// Bin edges, as the light-curve building uses them.
inline double bin_t0(const Run& r, int i) { return r.tstart + i * r.set.binsize; }
inline double bin_t1(const Run& r, int i) { return bin_t0(r, i) + r.set.binsize; }

// ---- the steps ----
// A GTI list in time order, each interval starting where or after the one
// before it stops: the GTI reader's union of the intervals, with the empty
// ones between others kept, so that a list already in time order comes back
// as it is.
inline std::vector<kvpar::Interval> in_time_order(const std::vector<kvpar::Interval>& gti) {
  return kvpar::disjoint_sorted(gti, /*keep_empty=*/true);
}
// The program's GTI table from the GTI file, put in time order, and T_in.
void read_program_gti(Run& run);
// tstart from the first event file read successfully.
void set_automatic_tstart(Run& run, double tstart_key, bool have_first_time, double first_time);
// Counts the good events of one file into the light curve.
void bin_events(Run& run, const double* t, const unsigned char* ccd, long n, bool reference,
                bool acis_file);
// Exposure of every bin; values or codes in column 1; the range first..last.
void exposure_pass(Run& run);
void compute_mean(Run& run);
void compute_limits(Run& run);
void mark_and_cut(Run& run);
void final_gti(Run& run);
void print_summary(const Run& run);

// Numerical Recipes' median-of-three quicksort, ascending, in place.
void ssort_(int n, double* arr);
// Position (from 1) of sub's significant text in text's significant text; 0 when absent.
int istrchr_(std::string_view text, std::string_view sub);

// ---- the writers ----
// The light-curve file of key ("lc_dirty" before cleaning, with its per-chip
// files, or "flaresieve" after it). A file that cannot be written gets a
// warning and sets run.output_failed.
void write_light_curve(Run& run, std::string_view key);
// Name of the light-curve file from the key's value.
std::string light_curve_name(std::string_view value, bool acis);
std::string chip_light_curve_name(std::string_view value, int chip);
// The lines of a light-curve file for bins first..last.
std::string light_curve_text(const std::vector<float>& code, const float* values, int stride,
                             int first, int last, double tstart, double binsize, bool table_form);
// The cleaned GTI file named by clean_gti_file. False when it failed (the
// message is written and no partial file is left). With pending, the file
// joins the run's other outputs and is put in place by its commit();
// without, it is put in place at once.
bool write_gti_(double good_left, double discarded, const std::vector<kvpar::Interval>& gti,
                int maxgti, int ngti, bool fits, const std::vector<std::string>& inputs,
                PendingOutputs* pending = nullptr);

// The program.
void driver(int argc, char** argv);

}  // namespace flaresieve
