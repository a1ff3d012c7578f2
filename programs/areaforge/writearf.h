#pragma once
// The OGIP ARF writer (a SPECRESP extension of format family 1.*.*) and the
// one-line echo through which it, and the spectrum extractor's PHA writer,
// print. Neither ever stops the run: the writer reports through its error
// code and leaves the decision to the caller.
#include <fitsio.h>

#include <string>
#include <string_view>
#include <vector>

namespace areaforge {

// Error codes of wtarf1_.
inline constexpr int kArfOk = 0;
inline constexpr int kArfNotWritten = 1;      // extension not created, defined or filled
inline constexpr int kArfBadFormat = 15;      // the requested format is not of the 1.*.* family

// One line on standard error: the text without its trailing blanks.
void fcecho_(std::string_view text);

// The OGIP header values of an ARF. The defaults are those of the ARFs the
// suite writes: format 1.1.0 for Chandra's ACIS, with no detector name, no
// filter and no records of the caller's.
struct ArfHeader {
  std::vector<std::string> history;   // HISTORY records, before the writer's own
  std::vector<std::string> comments;  // COMMENT records
  std::string arfversn = "1.1.0";     // the format asked for (1.*.*; HDUVERS2 is always 1.1.0)
  std::string phafile;                // PHAFILE; blank: "UNKNOWN"
  std::string telescop = "CHANDRA";
  std::string instrume = "ACIS";
  std::string detnam = " ";           // blank: no DETNAM keyword
  std::string filter = "NONE";
};

// Appends a SPECRESP extension (ENERG_LO, ENERG_HI, SPECRESP) with n rows at
// the end of the open file, with the OGIP class keywords and the header
// values h, the caller's history and comment lines and the writer's own
// history record. elo, ehi and area hold at least max_rows values; n must
// lie in 0..max_rows.
// ierr: 0 on success, 1 when the extension could not be created, defined or
// filled (or one of its mandatory keywords could not be written), 15 when
// the format is not of the 1.*.* family.
void wtarf1_(fitsfile* unit, int chatter, const ArfHeader& h, int max_rows, int n, const float* elo,
             const float* ehi, const float* area, int& ierr);

// The same writer with its header values one by one: the first nk_hist of
// hist and the first nk_comm of comment are the caller's records.
void wtarf1_(fitsfile* unit, int chatter, int nk_hist, const std::vector<std::string>& hist,
             int nk_comm, const std::vector<std::string>& comment, std::string_view arfversn,
             std::string_view phafile, std::string_view telescop, std::string_view instrume,
             std::string_view detnam, std::string_view filter, int max_rows, int n,
             const float* elo, const float* ehi, const float* area, int& ierr);

}  // namespace areaforge
