// The observation's files: the event list with its per-chip GTIs, and the
// relative exposure map; the keyword sets they share with the other files
// of the observation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/demogen/demogen_files.h"
#include "testing/demogen/demogen_observation.h"

namespace demogen {
namespace {

// Splits the day count into a whole day and a second of the day, then turns the day into year,
// month and day by integer arithmetic alone, so the result depends on neither the C library's
// calendar nor the local time zone.
std::string date_of_mjd(double mjd) {
  // Civil date from a day count (days since 1970-01-01), proleptic Gregorian.
  const double days = mjd - 40587.0;
  long long z = static_cast<long long>(std::floor(days));
  double secs = (days - static_cast<double>(z)) * 86400.0;
  // Rounding to the nearest second absorbs the error of a day count held in a double, which is
  // below a microsecond here.
  long long isec = std::llround(secs);
  // Rounding up can reach 86400, as for 23:59:59.6; the carry into the next day keeps the text
  // from reading 24:00:00.
  if (isec >= 86400) {
    isec -= 86400;
    ++z;
  }
  // Moves day 0 to 1 March of year 0. With years starting in March the leap day comes last, so
  // month lengths need no leap-year case.
  z += 719468;
  // An era is 400 years or 146097 days, after which the calendar repeats. Subtracting 146096 first
  // makes the truncating division round down for negative days.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. Day 1460 is the leap day that ends year 3:
  // (1460 - 1) / 365 = 3, where a plain division would give 4.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March = 0, and each run of five from there has 153 days. Day 126 gives mp =
  // 632 / 153 = 4, then d = 126 - 122 + 1 = 5 and m = 7: 5 July.
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began in the previous civil year.
  if (m <= 2) ++y;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", y, m, d, isec / 3600,
                (isec / 60) % 60, isec % 60);
  return buf;
}
// Mission seconds become days of 86400 s after kMjdRef; no leap seconds are applied, in keeping
// with the TT time system that time_keys declares.
std::string date_of_met(double t) { return date_of_mjd(kMjdRef + t / 86400.0); }

}  // namespace

// 14000 + 15400 = 29400 s: the 600 s gap is left out. The sum names both intervals by index, as
// the GTI tables in write_events do, so a change in their number has to be made in both places.
double good_time() { return (kGti[0][1] - kGti[0][0]) + (kGti[1][1] - kGti[1][0]); }

// Describes the whole span from start to end, gap included, so TSTOP - TSTART is 30000 s while
// ONTIME is 29400 s. It is repeated in each HDU so that every one can be read by itself.
void time_keys(Fits& f) {
  f.key("DATE-OBS", date_of_met(kTstart), "Observation start date");
  f.key("DATE-END", date_of_met(kTstart + kDuration), "Observation end date");
  f.key("TIMESYS", std::string("TT"), "Time system");
  f.key("MJDREF", kMjdRef, "[d] MJD zero point for times");
  f.key("TIMEZERO", 0.0, "[s] Clock correction");
  f.key("TIMEUNIT", std::string("s"), "Time unit");
  f.key("TSTART", kTstart, "[s] Observation start time (MET)");
  f.key("TSTOP", kTstart + kDuration, "[s] Observation end time (MET)");
}

// The pointing and nominal directions are written from the same kPointing values that the exposure
// map uses for its geometry, so header and map agree.
void pointing_keys(Fits& f) {
  f.key("SIM_X", kAimS3.x, "[mm] SIM focus pos");
  f.key("SIM_Y", kAimS3.y, "[mm] SIM orthogonal axis pos");
  f.key("SIM_Z", kAimS3.z, "[mm] SIM translation stage pos");
  f.key("FOC_LEN", kFocalLengthMm, "[mm] HRMA focal length");
  f.key("RA_PNT", kPointing.ra_nom, "[deg] Pointing RA");
  f.key("DEC_PNT", kPointing.dec_nom, "[deg] Pointing Dec");
  f.key("ROLL_PNT", kPointing.roll_deg, "[deg] Pointing Roll");
  f.key("RA_NOM", kPointing.ra_nom, "[deg] Nominal RA");
  f.key("DEC_NOM", kPointing.dec_nom, "[deg] Nominal Dec");
  f.key("ROLL_NOM", kPointing.roll_deg, "[deg] Nominal Roll");
  f.key("ACSYS1", std::string("CHIP:AXAF-ACIS-1.0"), "reference for chip coord system");
  f.key("ACSYS2", std::string("TDET:ACIS-2.2"), "reference for tiled detector coord system");
  f.key("ACSYS3", std::string("DET:ASC-FP-1.1"), "reference for focal plane coord system");
  f.key("ACSYS4", std::string("SKY:ASC-FP-1.1"), "reference for sky coord system");
}

// xcol and ycol are 1-based table positions and become the keyword suffix: column 9 gives TCTYP9.
// The RA step is negative because RA grows towards smaller X; both steps are 0.492 / 3600 degrees
// per sky pixel.
void sky_column_wcs(Fits& f, int xcol, int ycol) {
  const double scale = kDetPixelArcsec / 3600.0;
  const struct {
    int col;
    const char* type;
    double crval, cdelt;
  } axes[2] = {{xcol, "RA---TAN", kPointing.ra_nom, -scale}, {ycol, "DEC--TAN", kPointing.dec_nom, scale}};
  for (const auto& a : axes) {
    const std::string n = std::to_string(a.col);
    f.key(("TCTYP" + n).c_str(), std::string(a.type));
    f.key(("TCRVL" + n).c_str(), a.crval);
    f.key(("TCRPX" + n).c_str(), kDetCentre);
    f.key(("TCDLT" + n).c_str(), a.cdelt);
    f.key(("TCUNI" + n).c_str(), std::string("deg"));
  }
}

// Writes an empty primary HDU, the EVENTS table and then one GTI table per active chip. Rows keep
// the order of evs; nothing is sorted here.
void write_events(const std::string& path, const std::vector<Event>& evs) {
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  time_keys(f);
  f.key("OBJECT", std::string("DEMO FIELD"), "Source name");
  f.key("OBS_ID", std::string("99999"), "Observation id");
  // The checksum comes last in each HDU, since it covers the keywords and data written before it.
  f.checksum();

  const long n = static_cast<long>(evs.size());
  // names, forms and units run in parallel, and a column's number is its place here plus one.
  // Those numbers are repeated in the limits calls, in sky_column_wcs and in the column writes
  // below, so inserting a column means renumbering all of them.
  const std::vector<std::string> names = {"TIME", "CCD_ID", "NODE_ID", "EXPNO", "CHIPX", "CHIPY",
                                          "DETX", "DETY", "X", "Y", "PHA", "ENERGY", "PI",
                                          "GRADE", "EFF", "EFFINV"};
  const std::vector<std::string> forms = {"1D", "1I", "1I", "1J", "1I", "1I", "1E", "1E",
                                          "1E", "1E", "1J", "1E", "1J", "1I", "1E", "1E"};
  const std::vector<std::string> units = {"s", "", "", "", "pixel", "pixel", "pixel", "pixel",
                                          "pixel", "pixel", "adu", "eV", "chan", "", "", ""};
  f.table("EVENTS", names, forms, units, n);
  // Integer columns get integer limits and real columns real ones, so the keyword type matches the
  // column type.
  auto limits = [&](int col, double lo, double hi, bool integer) {
    const std::string c = std::to_string(col);
    if (integer) {
      f.key(("TLMIN" + c).c_str(), static_cast<long>(lo));
      f.key(("TLMAX" + c).c_str(), static_cast<long>(hi));
    } else {
      f.key(("TLMIN" + c).c_str(), lo);
      f.key(("TLMAX" + c).c_str(), hi);
    }
  };
  limits(2, 0, 9, true);
  limits(3, 0, 3, true);
  limits(5, 1, 1024, true);
  limits(6, 1, 1024, true);
  // Pixel n covers n - 0.5 to n + 0.5, so pixels 1 to 8192 span 0.5 to 8192.5, with kDetCentre =
  // 4096.5 in the middle.
  limits(7, 0.5, 8192.5, false);
  limits(8, 0.5, 8192.5, false);
  limits(9, 0.5, 8192.5, false);
  limits(10, 0.5, 8192.5, false);
  limits(11, 0, 36855, true);
  limits(12, 0, 1.0e6, false);
  limits(13, 1, 1024, true);
  limits(14, 0, 7, true);
  sky_column_wcs(f, 9, 10);
  f.key("HDUNAME", std::string("EVENTS"), "ASCDM block name");
  f.key("CONTENT", std::string("EVT2"), "What data product");
  f.key("HDUCLASS", std::string("OGIP"));
  f.key("HDUCLAS1", std::string("EVENTS"));
  f.key("HDUCLAS2", std::string("ACCEPTED"));
  mission_keys(f);
  time_keys(f);
  f.key("OBS_MODE", std::string("POINTING"), "Observation mode");
  f.key("RADESYS", std::string("ICRS"));
  f.key("EQUINOX", 2000.0);
  f.key("TIMEDEL", kFrameTime, "[s] timedel Lev1");
  f.key("EXPTIME", 3.2, "[s]");
  pointing_keys(f);
  f.key("GRATING", std::string("NONE"), "Grating");
  f.key("DETNAM", std::string("ACIS-235678"), "Detector");
  f.key("READMODE", std::string("TIMED"), "Read mode");
  f.key("DATAMODE", std::string("FAINT"), "Data mode");
  f.key("FIRSTROW", 1, "Index of first row of CCD (sub)array readout");
  f.key("NROWS", 1024, "Number of rows in (sub)array readout");
  f.key("FP_TEMP", 153.45, "[K] Focal Plane Temperature");
  f.key("ONTIME", good_time(), "[s] Sum of GTIs");
  // 29400 s x 0.98704 = 29018.976 s; LIVETIME and EXPOSURE are the same quantity here.
  f.key("LIVETIME", good_time() * kDeadTimeFactor, "[s] Livetime");
  f.key("EXPOSURE", good_time() * kDeadTimeFactor, "[s] Exposure time");
  f.key("DTCOR", kDeadTimeFactor, "Dead time correction");
  f.key("OBJECT", std::string("DEMO FIELD"), "Source name");
  f.key("OBS_ID", std::string("99999"), "Observation id");
  f.comment("Synthetic observation: a point source near the S3 aim point, a cluster,");
  f.comment("sky and particle background and a background flare near TSTART+21000 s.");
  f.comment("EFF and EFFINV are left at 0 for the efficiency stamper to fill.");

  // Column by column, in blocks, to keep the memory small for long lists.
  constexpr long kBlock = 65536;
  // Each buffer's element type has to match the type code passed with it: double with TDOUBLE,
  // float with TFLOAT, short with TSHORT, int with TINT.
  std::vector<double> d1;
  std::vector<float> f1, f2;
  std::vector<short> s1;
  std::vector<int> i1;
  // FITS rows count from 1. With 100000 events the second block has first = 65536, m = 34464 and
  // row = 65537. An empty list skips the loop and leaves a table of no rows.
  for (long first = 0; first < n; first += kBlock) {
    const long m = std::min(kBlock, n - first);
    const long row = first + 1;
    auto ev = [&](long k) -> const Event& { return evs[static_cast<std::size_t>(first + k)]; };
    d1.resize(m);
    for (long k = 0; k < m; ++k) d1[k] = ev(k).time;
    f.column(1, TDOUBLE, row, d1);
    s1.resize(m);
    for (long k = 0; k < m; ++k) s1[k] = static_cast<short>(ev(k).ccd);
    f.column(2, TSHORT, row, s1);
    // Four nodes of 256 columns each, split at pixel edges: chipx 256.4 is node 0 and 256.6 node
    // 1. The clamp keeps the far edge, 1024.5, on node 3.
    for (long k = 0; k < m; ++k)
      s1[k] = static_cast<short>(std::clamp(static_cast<int>((ev(k).chipx - 0.5) / 256.0), 0, 3));
    f.column(3, TSHORT, row, s1);
    i1.resize(m);
    // Frames count from 0 at TSTART and run on through the gap: an event at 21000 s is in frame
    // 6479.
    for (long k = 0; k < m; ++k) i1[k] = static_cast<int>(std::floor((ev(k).time - kTstart) / kFrameTime));
    f.column(4, TINT, row, i1);
    // The table holds whole pixels, and a position at the edge such as 1024.5 rounds to 1025; the
    // clamp keeps it within the TLMIN and TLMAX given above.
    for (long k = 0; k < m; ++k)
      s1[k] = static_cast<short>(std::clamp(std::lround(ev(k).chipx), 1L, 1024L));
    f.column(5, TSHORT, row, s1);
    for (long k = 0; k < m; ++k)
      s1[k] = static_cast<short>(std::clamp(std::lround(ev(k).chipy), 1L, 1024L));
    f.column(6, TSHORT, row, s1);
    f1.resize(m);
    for (long k = 0; k < m; ++k) f1[k] = static_cast<float>(ev(k).detx);
    f.column(7, TFLOAT, row, f1);
    for (long k = 0; k < m; ++k) f1[k] = static_cast<float>(ev(k).dety);
    f.column(8, TFLOAT, row, f1);
    for (long k = 0; k < m; ++k) f1[k] = static_cast<float>(ev(k).x);
    f.column(9, TFLOAT, row, f1);
    for (long k = 0; k < m; ++k) f1[k] = static_cast<float>(ev(k).y);
    f.column(10, TFLOAT, row, f1);
    // PHA depends on the chip as well as the energy, whereas PI below comes from the energy alone.
    for (long k = 0; k < m; ++k) i1[k] = static_cast<int>(pha_of(ev(k).energy_ev, ev(k).ccd));
    f.column(11, TINT, row, i1);
    for (long k = 0; k < m; ++k) f1[k] = static_cast<float>(ev(k).energy_ev);
    f.column(12, TFLOAT, row, f1);
    for (long k = 0; k < m; ++k) i1[k] = pi_of(ev(k).energy_ev);
    f.column(13, TINT, row, i1);
    for (long k = 0; k < m; ++k) s1[k] = static_cast<short>(ev(k).grade);
    f.column(14, TSHORT, row, s1);
    f2.assign(m, 0.0f);
    f.column(15, TFLOAT, row, f2);
    f.column(16, TFLOAT, row, f2);
  }
  f.checksum();

  // One GTI table per chip, as the pipeline writes them.
  for (int ccd : kActiveCcds) {
    // All chips get the same two intervals, as absolute mission times like the TIME column. The
    // tables share the name GTI, and EXTVER, set to the chip number, tells them apart.
    f.table("GTI", {"START", "STOP"}, {"1D", "1D"}, {"s", "s"}, 2);
    f.key("EXTVER", ccd);
    f.key("HDUNAME", "GTI" + std::to_string(ccd), "ASCDM block name");
    f.key("HDUCLASS", std::string("OGIP"));
    f.key("HDUCLAS1", std::string("GTI"));
    f.key("HDUCLAS2", std::string("STANDARD"));
    mission_keys(f);
    time_keys(f);
    f.key("CCD_ID", ccd, "CCD for this table");
    std::vector<double> start = {kTstart + kGti[0][0], kTstart + kGti[1][0]};
    std::vector<double> stop = {kTstart + kGti[0][1], kTstart + kGti[1][1]};
    f.column(1, TDOUBLE, 1, start);
    f.column(2, TDOUBLE, 1, stop);
    f.checksum();
  }
}

// The relative exposure map on the sky: the fraction of the dither pattern
// during which a sky position falls on an active chip. The two dither axes
// have incommensurate periods, so the time average is the average over both
// phases independently.
void write_expmap(const std::string& path) {
  // 1024 map pixels of 8 sky pixels cover the full sky range of 8192.
  constexpr long nx = 1024, ny = 1024;
  constexpr double bin = 8.0;  // sky pixels per map pixel
  constexpr int nphase = 8;
  // Tests one sky position at one dither offset by going from sky to DET to chip; the chip number
  // and chip position are not needed and are dropped.
  auto on_chip = [](double x, double y, double ox, double oy) {
    double detx, dety, cx, cy;
    int ccd;
    sky_to_det_offset(kPointing, ox, oy, x, y, detx, dety);
    return det_to_chip(kAimS3, kActiveCcds, kNumActive, detx, dety, ccd, cx, cy);
  };
  // Map pixel 0 covers sky 0.5 to 8.5, so its centre is 4.5; the last one, 1023, is centred at
  // 8188.5.
  auto centre = [](long i) { return (static_cast<double>(i) + 0.5) * bin + 0.5; };
  // Without dither first; only pixels within the dither reach of a chip edge
  // need the full average.
  std::vector<unsigned char> plain(static_cast<std::size_t>(nx * ny));
  // The x index runs fastest, which is the order FITS expects for its first axis, so the map can
  // be written as it stands.
  for (long j = 0; j < ny; ++j)
    for (long i = 0; i < nx; ++i)
      plain[static_cast<std::size_t>(j * nx + i)] = on_chip(centre(i), centre(j), 0, 0) ? 1 : 0;
  // ceil(16 / 8) + 1 = 3 map pixels, or 24 sky pixels: more than the 16 pixel dither on either
  // axis, with one map pixel of margin.
  const int reach = static_cast<int>(std::ceil(kPointing.dither_amp_x / bin)) + 1;
  std::vector<float> map(static_cast<std::size_t>(nx * ny), 0.0f);
  for (long j = 0; j < ny; ++j) {
    for (long i = 0; i < nx; ++i) {
      const unsigned char v = plain[static_cast<std::size_t>(j * nx + i)];
      bool uniform = true;
      // The window is cut off at the map's borders. The break leaves only the inner loop; the test
      // of uniform ends the outer one.
      for (long b = std::max(0L, j - reach); uniform && b <= std::min(ny - 1, j + reach); ++b)
        for (long a = std::max(0L, i - reach); a <= std::min(nx - 1, i + reach); ++a)
          if (plain[static_cast<std::size_t>(b * nx + a)] != v) {
            uniform = false;
            break;
          }
      // Where all neighbours agree the dither cannot change the answer, so the 0 or 1 is final and
      // 64 evaluations are saved.
      if (uniform) {
        map[static_cast<std::size_t>(j * nx + i)] = v;
        continue;
      }
      int on = 0;
      for (int px = 0; px < nphase; ++px)
        for (int py = 0; py < nphase; ++py) {
          // Phases are taken at the middle of eight equal steps. Even steps in phase, not in
          // offset, give the turning points of the sine their larger share of the time.
          const double ox = kPointing.dither_amp_x * std::sin(2 * kPi * (px + 0.5) / nphase);
          const double oy = kPointing.dither_amp_y * std::sin(2 * kPi * (py + 0.5) / nphase);
          if (on_chip(centre(i), centre(j), ox, oy)) ++on;
        }
      // The cast comes before the division, which would otherwise be done in integers: 48 hits of
      // 64 give 0.75.
      map[static_cast<std::size_t>(j * nx + i)] = static_cast<float>(on) / (nphase * nphase);
    }
  }
  Fits f(path);
  long axes[2] = {nx, ny};
  // CFITSIO passes errors on through the status, so check follows the call directly and names the
  // step that failed.
  fits_create_img(f.f, FLOAT_IMG, 2, axes, &f.status);
  f.check("image");
  const double scale = bin * kDetPixelArcsec / 3600.0;
  // The inverse of centre, in FITS pixels counted from 1: (4096.5 - 0.5) / 8 + 0.5 = 512.5, the
  // boundary between the two middle pixels.
  const double crpix = (kDetCentre - 0.5) / bin + 0.5;
  f.key("CTYPE1", std::string("RA---TAN"));
  f.key("CRVAL1", kPointing.ra_nom);
  f.key("CRPIX1", crpix);
  f.key("CDELT1", -scale);
  f.key("CUNIT1", std::string("deg"));
  f.key("CTYPE2", std::string("DEC--TAN"));
  f.key("CRVAL2", kPointing.dec_nom);
  f.key("CRPIX2", crpix);
  f.key("CDELT2", scale);
  f.key("CUNIT2", std::string("deg"));
  f.key("RADESYS", std::string("ICRS"));
  f.key("EQUINOX", 2000.0);
  f.key("HDUCLASS", std::string("ASC"));
  f.key("HDUCLAS1", std::string("IMAGE"));
  f.key("HDUCLAS2", std::string("EXPOSURE"));
  mission_keys(f);
  time_keys(f);
  pointing_keys(f);
  f.comment("Relative exposure: the fraction of the dither pattern spent on chips I2 I3 S1-S4.");
  fits_write_img(f.f, TFLOAT, 1, nx * ny, map.data(), &f.status);
  f.check("image data");
  f.checksum();
}

}  // namespace demogen
