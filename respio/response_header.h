#pragma once
// The OGIP header values of a response file's MATRIX and EBOUNDS
// extensions, in one record: what the writers put into the two headers
// (rmf_write.h) and what the readers take out of them (rmf_read.h).
#include <string>
#include <string_view>
#include <vector>

namespace respio {

// The defaults are the values of every RMF the suite writes: a
// redistribution matrix of Chandra's ACIS in format 1.2.0, with no detector
// name, no filter, no area scaling and no records of the caller's. The
// channel type is the caller's (that of its reference response).
struct ResponseHeader {
  std::vector<std::string> history;   // HISTORY records, before the writer's own
  std::vector<std::string> comments;  // COMMENT records
  std::string rmfversn = "1.2.0";     // format version (HDUVERS2, else RMFVERSN when read)
  std::string hduclas3 = "REDIST";    // MATRIX only: "REDIST" names the extension MATRIX
  std::string telescop = "CHANDRA";
  std::string instrume = "ACIS";
  std::string detnam = " ";           // blank: no DETNAM keyword is written
  std::string filter = "NONE";
  float areascal = 1.0f;              // EFFAREA
  std::string chantype;               // CHANTYPE: PI or PHA
};

// The record of header values given one by one, with no records: for the
// readers and writers that also take their values so.
ResponseHeader header_values(std::string_view rmfversn, std::string_view hduclas3, std::string_view telescop,
                             std::string_view instrume, std::string_view detnam, std::string_view filter,
                             float areascal, std::string_view chantype);

}  // namespace respio
