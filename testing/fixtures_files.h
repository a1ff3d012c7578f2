#pragma once
// Fixture builders for the tests of the file layer as the programs use it:
// for each program that updates a file in place, the inputs of a run that
// succeeds and of one that fails after its copy of the file is made, in a
// folder of the test's own; large inputs for runs that are interrupted.
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace testkit::files {

// The programs that update a file in place.
enum class Updater { kWeightstamp, kQuietfill, kIslandsift, kSmearforge, kAreaforge };
const std::vector<Updater>& all_updaters();
std::string updater_name(Updater u);

// A DET position (for the spectra's weight maps of the two response
// calculators: the map's one pixel lies there).
struct DetPosition {
  double x = 4096.5, y = 4096.5;
};

struct UpdateRun {
  std::string file;              // the file the run updates
  std::vector<std::string> argv;  // the program's path first
  RunOptions options;
};

// Writes the inputs into dir and returns the run. half_way_failure: the run
// stops after the program has made its copy of the file (weightstamp: no QE
// table for a chip met late in the list; quietfill: an x column of bytes;
// islandsift: a CCD_ID of text; smearforge and areaforge: an output folder
// that does not exist). pos: a position on S3 for the weight maps.
UpdateRun update_run(Updater u, const TempDir& dir, const DetPosition& pos, bool half_way_failure = false);

// Whether the file at path (one of its names) holds what a good run of
// update_run writes.
::testing::AssertionResult holds_update(Updater u, const std::string& path, const UpdateRun& run);

// The bytes of every file in a folder (hidden ones included) by name.
std::vector<std::pair<std::string, std::string>> folder_contents(const std::string& dir);

// True when dir holds a hidden entry beginning with "." + base + "." that is
// a folder holding a file named base: a staged file of the run.
bool has_staged_file(const std::string& dir, const std::string& base);

}  // namespace testkit::files
