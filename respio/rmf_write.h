#pragma once
// The OGIP RMF writers (MATRIX and EBOUNDS extensions) and the compression
// of a full response matrix into groups of adjacent channels.
//
// Arrays are laid out as the callers hold them, column-major with 1-based
// indices:
// - full matrix: element (j, i) at fmatrix[(j - 1) + (i - 1) * maxchan], the
//   response of channel number j + fchan - 1 in energy bin i;
// - group counts: ngrp[i - 1];
// - group first channels and channel counts: element (i, g) at
//   [(i - 1) + (g - 1) * maxen].
// None of these routines stops the process: each reports through the
// leveled messages and returns an error code.
#include <fitsio.h>

#include <string>
#include <string_view>
#include <vector>

#include "respio/response_header.h"

namespace respio {

inline constexpr int kRmfOk = 0;
inline constexpr int kRmfFailed = 1;     // nothing (more) written: a FITS failure or arrays
                                         // that do not hold what the counts say
inline constexpr int kRmfBadFormat = 15; // format version not of the 1.*.* family

// Index of element (row, col), both 1-based, of a column-major array whose
// leading dimension is lead.
inline std::size_t at(int row, int col, int lead) {
  return static_cast<std::size_t>(row - 1) +
         static_cast<std::size_t>(col - 1) * static_cast<std::size_t>(lead);
}

// Groups each energy bin's channels whose value exceeds lo_thresh; the group
// that reaches maxgrp takes every remaining channel of its bin.
// ierr: 0, or 1 when the counts do not fit the capacities.
void grprmf_(int chatter, int maxchan, int nchan, int maxen, int nenerg, const float* fmatrix,
             float lo_thresh, int maxgrp, int fchan, int* ngrp, int* f_chan, int* n_chan,
             int& ierr);

// A grouped response matrix in the caller's arrays (layout above): the
// energy grid, the group counts, first channels and channel counts of every
// bin, the full matrix and the threshold it was grouped with.
struct GroupedMatrix {
  int fchan = 1;                   // number of the first channel
  int maxchan = 0, nchan = 0;      // channel capacity of fmatrix, channels in use
  int maxen = 0, nenerg = 0;       // energy capacity of the arrays, bins in use
  const float* energ_lo = nullptr;
  const float* energ_hi = nullptr;
  int maxgrp = 0;                  // group capacity of f_chan and n_chan
  const int* ngrp = nullptr;
  const int* f_chan = nullptr;
  const int* n_chan = nullptr;
  const float* fmatrix = nullptr;
  float lo_thresh = 0.0f;          // LO_THRES
};

// The channels of an EBOUNDS extension, numbered from fchan.
struct ChannelBounds {
  int fchan = 1;
  int nchan = 0;
  const float* e_min = nullptr;
  const float* e_max = nullptr;
};

// Appends a MATRIX (HDUCLAS3 "REDIST") or SPECRESP MATRIX extension built
// from the groups, with the header values h, and makes it the current HDU.
// Every group must lie within the nchan channels from fchan, and every group
// count within 0..maxgrp.
void wtrmf3_(fitsfile* unit, int chatter, const ResponseHeader& h, const GroupedMatrix& m, int& ierr);

// Appends an EBOUNDS extension of the channels, with the header values h
// (its HDUCLAS3 is not used).
void wtebd3_(fitsfile* unit, int chatter, const ResponseHeader& h, const ChannelBounds& c, int& ierr);

// The same writers with their arguments one by one: the first nk_hist of
// hist and the first nk_comm of comment are the caller's records.
void wtrmf3_(fitsfile* unit, int chatter, int nk_hist, const std::vector<std::string>& hist,
             int nk_comm, const std::vector<std::string>& comment, std::string_view rmfversn,
             std::string_view hduclas3, std::string_view telescop, std::string_view instrume,
             std::string_view detnam, std::string_view filter, float areascal,
             std::string_view chantype, int fchan, int maxchan, int nchan, int maxen, int nenerg,
             const float* energ_lo, const float* energ_hi, int maxgrp, const int* ngrp,
             const int* f_chan, const int* n_chan, const float* fmatrix, float lo_thresh,
             int& ierr);
void wtebd3_(fitsfile* unit, int chatter, int nk_hist, const std::vector<std::string>& hist,
             int nk_comm, const std::vector<std::string>& comment, std::string_view rmfversn,
             std::string_view telescop, std::string_view instrume, std::string_view detnam,
             std::string_view filter, float areascal, std::string_view chantype, int fchan,
             int nchan, const float* e_min, const float* e_max, int& ierr);

}  // namespace respio
