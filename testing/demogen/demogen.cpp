// demogen: the bundled synthetic data of the main job.
//
//   demogen [--calib] [--events] [--spectrum] [--background] [--islands] [--rows N] [--seed S] OUTDIR
//
// --calib    the calibration set: acis_qe.fits (ten AXAF_QE extensions, one
//            per CCD_ID), hrma_axeffa.fits (AXAF_AXEFFA) and hrma_vignet.fits
//            (AXAF_VIGNET extensions, SHELL 1000 and 1111);
// --events   the observation: events.fits (EVENTS with a point source, an
//            extended source, sky and particle background and a background
//            flare; one GTI extension per chip) and expmap.fits (a relative
//            exposure map on the sky, dither included);
// --spectrum pointsrc.pha: the point source's weight map (DET image, DETX-LIN
//            / DETY-LIN WCS) in the primary array and its OGIP spectrum in a
//            SPECTRUM extension.
// --background bg_events.fits: a blank-sky background event list (another
//            field, pointed and rolled otherwise) and aspoff.fits: the
//            observation's aspect offsets (ASPOFF, one record a second,
//            following the dither), for the background maker;
// --islands  islands.fits (EVENTS with 5x5 PHAS islands, STATUS, GRADE,
//            FLTGRADE) and islands3.fits (the same events' 3x3 islands).
// Without any of these: --calib and --events. --rows sets the exact number
// of events (default 60000). The same seed always gives the same files.
//
// The calibration set is written by demogen_calib.cpp, the observation by
// demogen_observation.cpp (its events drawn by demogen_events.cpp), the
// spectrum by demogen_spectrum.cpp, the background maker's inputs by
// demogen_background.cpp and the islands by demogen_islands.cpp.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/demogen/demogen_files.h"

namespace demogen {
namespace {

int usage() {
  std::fprintf(stderr,
               "usage: demogen [--calib] [--events] [--spectrum] [--background] [--islands] "
               "[--rows N] [--seed S] OUTDIR\n");
  return 2;
}

// Parses the options and writes the chosen products. Events and spectrum share a single
// make_events call, so with both options the spectrum is extracted from the very events in
// events.fits. Returns 0 on success and 2 for bad arguments; failures while writing leave as
// exceptions and main turns them into 1.
int run(int argc, char** argv) {
  bool calib = false, events = false, spectrum = false, background = false, islands = false;
  long rows = 60000;
  std::uint64_t seed = 20070703;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--calib") calib = true;
    else if (a == "--events") events = true;
    else if (a == "--spectrum") spectrum = true;
    else if (a == "--background") background = true;
    else if (a == "--islands") islands = true;
    else if ((a == "--rows" || a == "--seed") && i + 1 < argc) {
      char* end = nullptr;
      const char* v = argv[++i];
      // The number must use up the whole argument: 1e5 stops at the letter and is refused, as is
      // an empty string. --rows accepts 100 to 50000000. An option given last without a value does
      // not enter this branch and ends in the usage message.
      const unsigned long long n = std::strtoull(v, &end, 10);
      if (!*v || *end || (a == "--rows" && (n < 100 || n > 50000000ULL))) {
        std::fprintf(stderr, "demogen: bad value for %s: %s\n", a.c_str(), v);
        return 2;
      }
      if (a == "--rows") rows = static_cast<long>(n);
      else seed = n;
    } else if (!a.empty() && a[0] != '-' && out.empty()) {
      out = a;
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  // The default applies only when no product was named; --rows and --seed alone still give the
  // calibration set and the observation.
  if (!calib && !events && !spectrum && !background && !islands) calib = events = true;
  std::filesystem::create_directories(out);
  if (calib) {
    write_qe(out + "/acis_qe.fits");
    write_axeffa(out + "/hrma_axeffa.fits");
    write_vignet(out + "/hrma_vignet.fits");
    std::printf("calibration set: %s/acis_qe.fits (AXAF_QE, CCD_ID 0-9), hrma_axeffa.fits, hrma_vignet.fits\n",
                out.c_str());
  }
  if (events || spectrum) {
    const std::vector<Event> evs = make_events(rows, seed);
    if (events) {
      write_events(out + "/events.fits", evs);
      write_expmap(out + "/expmap.fits");
      const Components c = split_rows(rows);
      std::printf("observation: %s/events.fits, %ld events (point source %ld, cluster %ld, sky %ld, "
                  "particles %ld, flare %ld), %s/expmap.fits\n",
                  out.c_str(), rows, c.point, c.extended, c.sky, c.particle, c.flare, out.c_str());
    }
    if (spectrum) {
      write_spectrum(out + "/pointsrc.pha", evs);
      std::printf("spectrum: %s/pointsrc.pha (weight map + SPECTRUM)\n", out.c_str());
    }
  }
  if (background) {
    // A third of the event count, 20000 by default, but at least 100 so that a small run still
    // gets a usable list. The islands below take a thirtieth in the same way, 2000 by default.
    const long nbg = std::max(100L, rows / 3);
    write_background(out + "/bg_events.fits", nbg, seed);
    write_aspoff(out + "/aspoff.fits");
    std::printf("background: %s/bg_events.fits (%ld blank-sky events), %s/aspoff.fits (ASPOFF)\n",
                out.c_str(), nbg, out.c_str());
  }
  if (islands) {
    const long nisl = std::max(100L, rows / 30);
    write_islands(out + "/islands.fits", out + "/islands3.fits", nisl, seed);
    std::printf("islands: %s/islands.fits (5x5), %s/islands3.fits (3x3), %ld events\n", out.c_str(),
                out.c_str(), nisl);
  }
  return 0;
}

}  // namespace
}  // namespace demogen

int main(int argc, char** argv) {
  // By the time the handler runs, unwinding has destroyed the open Fits object and closed its
  // file. Products finished before the failure stay on disk.
  try {
    return demogen::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demogen: %s\n", e.what());
    return 1;
  }
}
