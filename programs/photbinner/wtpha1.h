#pragma once
// The OGIP PHA writer: one spectrum as a SPECTRUM binary-table extension
// (format family 1.*.*) appended to an open FITS file. It never stops the
// run; failures come back as an error code with message lines on standard
// error.
#include <fitsio.h>

#include <string>
#include <vector>

namespace photbinner {

inline constexpr int kPhaMaxChannels = 1000000;

struct PhaSpectrum {
  int chatter = 0;
  std::vector<std::string> history;
  std::vector<std::string> comments;
  std::string telescop, instrume, detnam, filter;
  std::string phaversn = "1.1.0";  // first five characters count
  std::string hduclas2 = "TOTAL";
  int fchan = 1;
  float exposure = 0, areascal = 1;
  std::string backfile = "NONE";
  float backscal = 1;
  std::string corrfile = "NONE";
  float corrscal = 1;
  std::string respfile = "NONE", ancrfile = "NONE";
  int detchans = 0;
  std::string chantype = "PI";
  const int* channel = nullptr;
  const float* pha = nullptr;
  int dtype = 1;  // 1 counts, 2 rates
  bool qerror = false;
  const float* error = nullptr;
  bool qsys = false;
  const float* sysfrc = nullptr;
  bool qqual = false;
  const int* qualty = nullptr;
  bool qgroup = false;
  const int* grping = nullptr;
  int nchan = 0;
};

// Error code: 0 success; 1 extension not created or its header not written;
// 2 CHANNEL not written; 3 too many channels (file untouched), an unknown data
// type (file untouched) or COUNTS/RATE not written; 4 STAT_ERR not written;
// 15 the format is not of the 1.*.* family (file untouched).
void wtpha1_(fitsfile* unit, const PhaSpectrum& s, int& ierr);

}  // namespace photbinner
