/*
 * Counts the events in a circle around the point source into a 1024-channel PI histogram, and
 * those in a narrower energy window also into a coarse detector image. Both are gathered before
 * the file is opened, because the image is only as large as the bins the events occupy. The image
 * is then written as the first HDU and the SPECTRUM table after it, each with its keywords, its
 * data and last its checksum.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "testing/demogen/demogen_files.h"
#include "testing/demogen/demogen_observation.h"

namespace demogen {

// The point source's spectrum with its weight map, in the layout of the
// region spectrum extractor's files.
void write_spectrum(const std::string& path, const std::vector<Event>& evs) {
  constexpr double kRadius = 8.0;  // sky pixels (about 4 arcsec)
  constexpr int kBin = 8;          // DET pixels per weight-map bin
  constexpr int kChannels = 1024;
  std::vector<long> counts(kChannels, 0);
  std::vector<std::pair<int, int>> bins;
  for (const Event& e : evs) {
    const double dx = e.x - kPointX, dy = e.y - kPointY;
    if (dx * dx + dy * dy > kRadius * kRadius) continue;
    // pi_of must return 1 to kChannels: the value less one indexes counts directly.
    ++counts[static_cast<std::size_t>(pi_of(e.energy_ev) - 1)];
    // Events outside the window are already in the spectrum, so the map's sum can be smaller than
    // the total of COUNTS.
    if (e.energy_ev < 500.0 || e.energy_ev > 7000.0) continue;  // the map's energy window
    // Bins are numbered from 1 and bin 1 starts at 0.5, the lower edge of pixel 1: detx 8.4 gives
    // bin 1, detx 8.5 gives bin 2.
    bins.emplace_back(static_cast<int>((e.detx - 0.5) / kBin) + 1,
                      static_cast<int>((e.dety - 0.5) / kBin) + 1);
  }
  int xmin = 1 << 30, xmax = -(1 << 30), ymin = 1 << 30, ymax = -(1 << 30);
  for (auto [bx, by] : bins) {
    xmin = std::min(xmin, bx);
    xmax = std::max(xmax, bx);
    ymin = std::min(ymin, by);
    ymax = std::max(ymax, by);
  }
  // With no event in the window the limits would keep their start values and give negative sizes;
  // this makes the map a single zero pixel.
  if (bins.empty()) xmin = xmax = ymin = ymax = 1;
  const long nx = xmax - xmin + 1, ny = ymax - ymin + 1;
  std::vector<int> img(static_cast<std::size_t>(nx * ny), 0);
  // x runs fastest, as FITS stores an image: with nx = 3, the bin one right of xmin and one above
  // ymin is element 4.
  for (auto [bx, by] : bins) ++img[static_cast<std::size_t>((by - ymin) * nx + (bx - xmin))];

  Fits f(path);
  long axes[2] = {nx, ny};
  fits_create_img(f.f, LONG_IMG, 2, axes, &f.status);
  f.check("weight map");
  f.key("CRPIX1", 1L);
  // CRVAL1 is the centre of the first bin in DET pixels: xmin = 3 covers pixels 17 to 24, so 16 +
  // 4.5 = 20.5.
  f.key_fixed("CRVAL1", static_cast<double>(kBin * (xmin - 1)) + (kBin + 1.0) * 0.5, 5);
  f.key("CDELT1", long{kBin});
  f.key("CTYPE1", std::string("DETX-LIN"));
  f.key("CUNIT1", std::string("detpix"));
  f.key("CRPIX2", 1L);
  f.key_fixed("CRVAL2", static_cast<double>(kBin * (ymin - 1)) + (kBin + 1.0) * 0.5, 5);
  f.key("CDELT2", long{kBin});
  f.key("CTYPE2", std::string("DETY-LIN"));
  f.key("CUNIT2", std::string("detpix"));
  f.key_fixed("CROTA2", 0.0, 5);
  fits_write_img(f.f, TINT, 1, nx * ny, img.data(), &f.status);
  f.check("weight map data");
  f.checksum();

  f.table("SPECTRUM", {"CHANNEL", "COUNTS"}, {"I", "J"}, {"", "count"}, kChannels);
  f.key("HDUCLASS", std::string("OGIP"), "format conforms to OGIP standard");
  f.key("HDUCLAS1", std::string("SPECTRUM"), "PHA dataset (OGIP memo OGIP-92-007)");
  f.key("HDUVERS1", std::string("1.1.0"), "Obsolete - included for backwards compatibility");
  f.key("HDUVERS", std::string("1.1.0"), "Version of format (OGIP memo OGIP-92-007a)");
  f.key("HDUCLAS2", std::string("TOTAL"), "Gross PHA Spectrum (source + bkgd)");
  f.key("HDUCLAS3", std::string("COUNT"), "PHA data stored as Counts (not count/s)");
  f.key("TLMIN1", 1L, "Lowest legal channel number");
  f.key("TLMAX1", long{kChannels}, "Highest legal channel number");
  f.key("TELESCOP", std::string("CHANDRA"), "mission/satellite name");
  f.key("INSTRUME", std::string("ACIS"), "instrument/detector name");
  f.key("FILTER", std::string("NONE"), "filter in use");
  f.key_fixed("EXPOSURE", good_time() * kDeadTimeFactor, 6, "exposure (in seconds)");
  f.key_fixed("AREASCAL", 1.0, 6, "area scaling factor");
  f.key("BACKFILE", std::string("none"), "associated background filename");
  f.key_fixed("BACKSCAL", 1.0, 6, "background file scaling factor");
  f.key("CORRFILE", std::string("none"), "associated correction filename");
  f.key_fixed("CORRSCAL", 1.0, 6, "correction file scaling factor");
  f.key("RESPFILE", std::string("none"), "associated redistrib matrix filename");
  f.key("ANCRFILE", std::string("none"), "associated ancillary response filename");
  f.key("PHAVERSN", std::string("1992a"), "obsolete");
  f.key("DETCHANS", long{kChannels}, "total number possible channels");
  f.key("CHANTYPE", std::string("PI"), "channel type (PHA, PI etc)");
  f.key_log("POISSERR", true, "Poissonian errors to be assumed");
  // In a PHA file a zero keyword stands in for a column the table does not have, here and in the
  // three keys below.
  f.key("STAT_ERR", 0L, "no statistical error specified");
  f.key("SYS_ERR", 0L, "no systematic error specified");
  f.key("GROUPING", 0L, "no grouping of the data has been defined");
  f.key("QUALITY", 0L, "no data quality information specified");
  time_keys(f);
  pointing_keys(f);
  std::vector<short> chan(kChannels);
  std::vector<int> cnt(kChannels);
  for (int i = 0; i < kChannels; ++i) {
    // Channels start at 1 to agree with TLMIN1, and empty ones get a row too.
    chan[i] = static_cast<short>(i + 1);
    cnt[i] = static_cast<int>(counts[i]);
  }
  f.column(1, TSHORT, 1, chan);
  f.column(2, TINT, 1, cnt);
  f.checksum();
}

}  // namespace demogen
