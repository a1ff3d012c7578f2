#pragma once
// Readers of the OGIP response extensions (format of rmf_write.h). Each reads
// the current HDU of an open file; the caller moves to the extension. None
// stops the process: each reports through the leveled messages and returns
// an error code. Text outputs hold the keyword's significant text.
#include <fitsio.h>

#include <string>
#include <string_view>

namespace respio {

// Error codes of the readers.
inline constexpr int kReadOk = 0;
inline constexpr int kReadFailed = 1;          // DETCHANS missing, energy column unreadable
inline constexpr int kReadColumnMissing = 2;   // E_MIN or E_MAX not found
inline constexpr int kReadUnreadable = 3;      // CHANNEL, E_MIN or E_MAX not readable
inline constexpr int kReadNoTable = 4;         // NAXIS2 missing, energy or CHANNEL column not found
inline constexpr int kReadTooLarge = 5;        // more rows than the caller's arrays hold
inline constexpr int kReadBadGroups = 6;       // read_rmf_matrix: a row's groups do not fit

// Header keywords and energy grid of a MATRIX / SPECRESP MATRIX extension.
// energ_lo and energ_hi hold max_energies values; a table with more rows is
// refused with kReadTooLarge (nenerg is then left as it was). rmfext and
// fchan are accepted and not used. nchan is DETCHANS as the file gives it
// (at least 0): the caller checks it against its own channel capacity.
void rdrmf3_info_(fitsfile* unit, int chatter, std::string_view rmfext, std::string& telescop,
                  std::string& instrume, std::string& detnam, std::string& filter,
                  float& areascal, std::string& chantype, int fchan, int& nchan, int max_energies,
                  int& nenerg, float* energ_lo, float* energ_hi, std::string& rmfversn,
                  std::string& hduclas3, int& ierr);

// An EBOUNDS extension: channel numbers, channel energies and the first
// channel (TLMIN of the CHANNEL column, else 1). channel, e_min and e_max
// hold maxchan values; a longer table is refused with kReadTooLarge (nchan
// is then left as it was).
void rdebd3_(fitsfile* unit, int chatter, int maxchan, std::string& telescop,
             std::string& instrume, std::string& detnam, std::string& filter, float& areascal,
             std::string& chantype, int& fchan, int& nchan, int* channel, float* e_min,
             float* e_max, std::string& rmfversn, int& ierr);

// The grouped matrix of a MATRIX / SPECRESP MATRIX extension (fixed or
// variable-length F_CHAN, N_CHAN and MATRIX columns), unpacked into a full
// matrix and group arrays laid out as for wtrmf3_ (rmf_write.h). The nchan
// channels are numbered from fchan (the caller has them from DETCHANS and
// EBOUNDS). Every count and channel from the file is checked before use:
// rows against max_energies, N_GRP against maxgrp and against the row's
// F_CHAN / N_CHAN arrays, variable-length arrays against the heap, each group
// against the declared channels (in rising order, not overlapping), the
// row's values against its MATRIX array.
// Channels outside every group read 0.
void read_rmf_matrix(fitsfile* unit, int chatter, int fchan, int nchan, int maxchan,
                     int max_energies, int maxgrp, int& nenerg, int* ngrp, int* f_chan,
                     int* n_chan, float* fmatrix, int& ierr);

}  // namespace respio
