/*
 * Prepares, for each program that updates a file in place, the input files and command line of a
 * run that either succeeds or stops part-way, and judges from a file's contents whether the update
 * took place. update_run writes the inputs and returns an UpdateRun; the test starts the program
 * with it and then passes the same UpdateRun to holds_update, which takes the expected output name
 * from its arguments. The two switches belong together: a change to the inputs of a case can
 * change what holds_update must look for. The folder functions at the end show what a run left
 * behind.
 */
#include "testing/fixtures_files.h"

#include <dirent.h>
#include <fitsio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "testing/fits_read.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_flaresieve.h"
#include "testing/fixtures_geometry.h"
#include "testing/fixtures_gti.h"
#include "testing/fixtures_islandtools.h"
#include "testing/fixtures_quietfill.h"
#include "testing/fixtures_response.h"
#include "testing/fixtures_smearforge.h"
#include "testing/fixtures_spectrum.h"
#include "testing/fixtures_weightstamp.h"

namespace testkit::files {

namespace sf = testkit::smearforge;

const std::vector<Updater>& all_updaters() {
  // Kept by hand: a new enumerator must be added here as well as to the switches below, or loops
  // over this list pass it by.
  static const std::vector<Updater> all = {Updater::kWeightstamp, Updater::kQuietfill,
                                           Updater::kIslandsift, Updater::kSmearforge,
                                           Updater::kAreaforge};
  return all;
}

std::string updater_name(Updater u) {
  switch (u) {
    case Updater::kWeightstamp: return "weightstamp";
    case Updater::kQuietfill: return "quietfill";
    case Updater::kIslandsift: return "islandsift";
    case Updater::kSmearforge: return "smearforge";
    case Updater::kAreaforge: return "areaforge";
  }
  return "?";
}

namespace {

// A QE curve of one chip on 0..12 keV.
QeCurve qe_curve(int ccd) {
  QeCurve c;
  c.ccd_id = ccd;
  for (int i = 0; i < 25; ++i) {
    // Steps of 0.5 keV; for chip 7 the QE rises from 0.27 at 0 keV to 0.57 at 12 keV.
    const double e = 12.0 * i / 24;
    c.energy.push_back(e);
    c.qe.push_back(0.2 + 0.01 * ccd + e / 40.0);
  }
  return c;
}

// Events on S3, then from row 30000 on I3.
std::vector<StampEvent> stamp_events(bool i3_late) {
  // The long list puts 30000 rows of chip 7 ahead of the first row of chip 3, so a run has much
  // behind it when it meets the second chip.
  std::vector<StampEvent> evs(i3_late ? 40000 : 5);
  for (std::size_t i = 0; i < evs.size(); ++i) {
    evs[i].ccd = i3_late && i >= 30000 ? 3 : 7;
    // Scatters the energies over 500 to 9499 without random numbers: rows 0, 1 and 2 get 500, 8419
    // and 7338. As 7919 and 9000 share no factor, a value comes back only after 9000 rows.
    evs[i].energy = 500.0 + static_cast<double>((i * 7919) % 9000);
  }
  return evs;
}

// The first island is clean, the second has charge in its corner: it is marked.
std::vector<IslandEvent> islands() {
  // The last number is the STATUS before the run. The clean island starts with bit 0 set, which
  // must survive, and the other starts at 0, so that bit 20 can only come from the run.
  return {IslandEvent{island(5, 3, {{3, 3, 300}}), 7, 1u},
          IslandEvent{island(5, 0, {{1, 1, 15}}), 7, 0u}};
}

// A spectrum whose weight map is one pixel at pos.
void one_pixel_spectrum(const std::string& path, const DetPosition& pos) {
  testkit::spectrum::write_spectrum_with_map(path, testkit::spectrum::one_pixel(pos.x, pos.y));
}

std::string program(const std::string& folder, const std::string& name) {
  return program_path("programs/" + folder + "/" + name);
}

}  // namespace

UpdateRun update_run(Updater u, const TempDir& dir, const DetPosition& pos, bool fail) {
  UpdateRun run;
  switch (u) {
    case Updater::kWeightstamp: {
      run.file = dir.file("events.fits");
      write_stamp_event_list(run.file, stamp_events(fail));
      run.argv = {program("weightstamp", "weightstamp"), "evtfile=" + run.file};
      if (fail) {
        const std::string qe = dir.file("qe_s3.fits");
        // Only chip 7 gets a QE table. The chip 3 events from row 30000 on have none, and noqe=y
        // is left out so that the table is needed.
        write_axaf_qe(qe, {qe_curve(7)});
        run.argv.insert(run.argv.end(), {"ccd_qe_S3=" + qe, "nomirror=y", "refccd=S3"});
      } else {
        run.argv.insert(run.argv.end(), {"noqe=y", "nomirror=y"});
      }
      break;
    }
    case Updater::kQuietfill: {
      const std::string evt = dir.file("evt.fits"), asp = dir.file("asp.fits"), gti = dir.file("gti.fits");
      run.file = dir.file("bg.fits");
      write_pointed_event_list(evt, ai1_pointing());
      AspectRecords a;
      // The aspect times lie inside the good-time interval of 100 to 200 written below.
      a.time = {150, 160, 170};
      a.xoff = {1.5, -2.25, 0.75};
      a.yoff = {-0.5, 1.25, 2.5};
      a.roll = {0.01, -0.02, 0.03};
      a.stf_y = {0.1, 0.2, -0.1};
      a.stf_z = {-0.05, 0.0, 0.15};
      write_quietfill_aspect(asp, a);
      BackgroundEvents b;
      b.ccd = {7, 7, 3, 6};
      b.chipx = {10, 500, 20, 300};
      b.chipy = {10, 500, 1000, 800};
      // The bad column type is in the background file itself, the one being updated; the other
      // three inputs are the same in both kinds of run.
      if (fail) b.tforms["x"] = "1B";
      write_background(run.file, b);
      gti::write_gti(gti, {100.0}, {200.0});
      const std::string par = dir.write(
          "run.par", par_text({{"evt_file", evt}, {"aoff1_file", asp}, {"bg_file", run.file}, {"gti_file", gti}}));
      run.argv = {program("quietfill", "quietfill"), par};
      // Relative file names used by the program resolve inside the test's folder.
      run.options.cwd = dir.path();
      break;
    }
    case Updater::kIslandsift: {
      run.file = dir.file("islands.fits");
      IslandListOptions o;
      if (fail) o.ccd_tform = "2A";
      write_island_list(run.file, islands(), o);
      run.argv = {program("islandtools", "islandsift"), run.file};
      break;
    }
    case Updater::kSmearforge: {
      run.file = dir.file("spec.pi");
      one_pixel_spectrum(run.file, pos);
      const std::string ref = dir.file("ref.rmf"), fef = dir.file("multi.fef");
      testkit::response::write_reference(ref, {0.5, 1.0, 1.5}, {1.0, 1.5, 2.0}, 1024);
      sf::write_multi_fef(fef, {{0, 7, 1, 1024, 1, 1024, 0.2, {{2.35482, 100, 1}}},
                                {0, 7, 1, 1024, 1, 1024, 12.0, {{2.35482, 100, 1}}}});
      // Nothing here creates the folder "missing", so the output cannot be opened there, while the
      // spectrum and the other inputs stay valid.
      const std::string out = fail ? dir.file("missing/out.rmf") : dir.file("out.rmf");
      run.argv = {program("smearforge", "smearforge"), "aimpoint=as1", "fpsys=fp-1.1", "ref_pi_rmf=" + ref,
                  "phafile=" + run.file, "o=" + out, "fef=" + fef};
      break;
    }
    case Updater::kAreaforge: {
      run.file = dir.file("spec.pi");
      one_pixel_spectrum(run.file, pos);
      const std::string out = fail ? dir.file("missing/out.arf") : dir.file("out.arf");
      // With mirror, QE and vignetting switched off, the spectrum is the only input file this case
      // writes.
      run.argv = {program("areaforge", "areaforge"), "phafile=" + run.file, "o=" + out, "engrid=1:2:0.5",
                  "nomirror=yes", "noqe=yes", "novignetting=yes", "aimpoint=as1", "fpsys=fp-1.1"};
      break;
    }
  }
  return run;
}

::testing::AssertionResult holds_update(Updater u, const std::string& path, const UpdateRun& run) {
  // Compares the keyword with the whole path given as o=, folder included. An absent keyword never
  // equals it and is reported as (none).
  auto output_named = [&](const char* key) -> ::testing::AssertionResult {
    std::string out;
    for (const std::string& a : run.argv)
      if (a.rfind("o=", 0) == 0) out = a.substr(2);
    const auto v = testkit::read_string_key(path, "SPECTRUM", key);
    if (v == out) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << ": " << key << " is " << v.value_or("(none)") << ", not " << out;
  };
  switch (u) {
    case Updater::kWeightstamp: {
      const std::vector<float> eff = read_stamp_column(path, "EFF");
      // The test for empty is needed because all_of is true for no elements, and a file without
      // rows would pass. An exact 1 is expected because the good run has both noqe=y and
      // nomirror=y.
      if (!eff.empty() && std::all_of(eff.begin(), eff.end(), [](float v) { return v == 1.0f; }))
        return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << path << ": EFF is not 1 in every row";
    }
    case Updater::kQuietfill: {
      int status = 0;
      fitsfile* f = nullptr;
      double ra = 0;
      fits_open_file(&f, (path + "[EVENTS]").c_str(), READONLY, &status);
      fits_read_key_dbl(f, "RA_NOM", &ra, nullptr, &status);
      // Closing uses its own status so that the verdict rests on the open and the key read alone.
      // A missing RA_NOM is an ordinary answer here, so the messages it leaves on CFITSIO's error
      // stack are cleared.
      int closed = 0;
      if (f) fits_close_file(f, &closed);
      fits_clear_errmsg();
      if (status == 0) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << path << ": no RA_NOM in EVENTS";
    }
    case Updater::kIslandsift: {
      const std::vector<IslandRow> rows = read_island_list(path, 25);
      // The first island must keep exactly the 1 it began with, and the second must hold bit 20
      // and nothing else.
      if (rows.size() == 2 && rows[0].status == 1u && rows[1].status == (1u << 20))
        return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << path << ": STATUS bit 20 is not the islands' marking";
    }
    case Updater::kSmearforge: return output_named("RESPFILE");
    case Updater::kAreaforge: return output_named("ANCRFILE");
  }
  return ::testing::AssertionFailure();
}

std::vector<std::pair<std::string, std::string>> folder_contents(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> all;
  for (const std::string& name : folder_names(dir)) {
    struct stat st;
    const std::string path = dir + "/" + name;
    // lstat does not follow links, so a symbolic link is listed as "(not a file)", as a folder is,
    // even if it points to a regular file.
    const bool file = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    all.emplace_back(name, file ? read_file(path) : std::string("(not a file)"));
  }
  return all;
}

bool has_staged_file(const std::string& dir, const std::string& base) {
  const std::string prefix = "." + base + ".";
  for (const std::string& name : folder_names(dir)) {
    if (name.rfind(prefix, 0) != 0) continue;
    struct stat st;
    // For base spec.pi, an entry .spec.pi.x1 counts only if .spec.pi.x1/spec.pi exists. A plain
    // file with that prefix fails stat, since the path would have to lead through it.
    if (::stat((dir + "/" + name + "/" + base).c_str(), &st) == 0) return true;
  }
  return false;
}

}  // namespace testkit::files
