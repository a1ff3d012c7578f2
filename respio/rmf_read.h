#pragma once
// Readers of the OGIP response extensions (format of rmf_write.h). Each reads
// the current HDU of an open file; the caller moves to the extension. None
// stops the process: each reports through the leveled messages and returns
// an error code. Text outputs hold the keyword's significant text.
#include <fitsio.h>

#include <string>
#include <string_view>

#include "respio/response_header.h"

namespace respio {

// Error codes of the readers.
inline constexpr int kReadOk = 0;
inline constexpr int kReadFailed = 1;          // DETCHANS missing, energy column unreadable
inline constexpr int kReadColumnMissing = 2;   // E_MIN or E_MAX not found
inline constexpr int kReadUnreadable = 3;      // CHANNEL, E_MIN or E_MAX not readable
inline constexpr int kReadNoTable = 4;         // NAXIS2 missing, energy or CHANNEL column not found
inline constexpr int kReadTooLarge = 5;        // more rows than the caller's arrays hold
inline constexpr int kReadBadGroups = 6;       // read_rmf_matrix: a row's groups do not fit
inline constexpr int kReadBadEnergy = 7;       // an energy no response can hold (energy_column_fault)

// The first value of an energy column (keV) that no response can hold: one
// that is not a finite number, is below 0 or is not below 1000 keV
// (util::is_energy_kev). Its
// description names the column, the row (from 1) and the value, as in
// "column E_MAX, row 7: inf is not an energy from 0 to below 1000 keV"; an
// empty text when every value is good.
std::string energy_column_fault(std::string_view column, const float* values, long rows);

// The same for the energy grid of a matrix extension (ENERG_LO, ENERG_HI),
// whose bins must also rise: in each row ENERG_HI is not below ENERG_LO, and
// neither column falls from one row to the next. The first fault in row order.
std::string energy_grid_fault(const float* energ_lo, const float* energ_hi, long rows);

// Header keywords and energy grid of a MATRIX / SPECRESP MATRIX extension:
// into h its format version, HDUCLAS3, telescope, instrument, detector name,
// filter, area scaling and channel type (its records are not touched).
// energ_lo and energ_hi hold max_energies values; a table with more rows is
// refused with kReadTooLarge (nenerg is then left as it was). nchan is
// DETCHANS as the file gives it (at least 0): the caller checks it against
// its own channel capacity. The grid is checked as it is read
// (energy_grid_fault): a grid that no response can hold is refused with
// kReadBadEnergy, and its fault is handed back in *fault when it is given.
// On a failure, what the reading had not reached is left as it was.
void rdrmf3_info_(fitsfile* unit, int chatter, ResponseHeader& h, int& nchan, int max_energies, int& nenerg,
                  float* energ_lo, float* energ_hi, int& ierr, std::string* fault = nullptr);

// An EBOUNDS extension: into h its format version, telescope, instrument,
// detector name, filter, channel type and area scaling (not HDUCLAS3); the
// channel numbers, channel energies and the first channel (TLMIN of the
// CHANNEL column, else 1). channel, e_min and e_max hold maxchan values; a
// longer table is refused with kReadTooLarge (nchan is then left as it was).
// E_MIN and E_MAX are checked as they are read (energy_column_fault, E_MIN
// before E_MAX): kReadBadEnergy, with the fault in *fault when it is given.
// Their order is not checked: nothing looks a channel up by its energies,
// and a grating response lists its channels in wavelength order, their
// energies falling.
void rdebd3_(fitsfile* unit, int chatter, int maxchan, ResponseHeader& h, int& fchan, int& nchan, int* channel,
             float* e_min, float* e_max, int& ierr, std::string* fault = nullptr);

// The same readers with their header fields one by one; rmfext and fchan
// are accepted and not used.
void rdrmf3_info_(fitsfile* unit, int chatter, std::string_view rmfext, std::string& telescop,
                  std::string& instrume, std::string& detnam, std::string& filter,
                  float& areascal, std::string& chantype, int fchan, int& nchan, int max_energies,
                  int& nenerg, float* energ_lo, float* energ_hi, std::string& rmfversn,
                  std::string& hduclas3, int& ierr, std::string* fault = nullptr);
void rdebd3_(fitsfile* unit, int chatter, int maxchan, std::string& telescop,
             std::string& instrume, std::string& detnam, std::string& filter, float& areascal,
             std::string& chantype, int& fchan, int& nchan, int* channel, float* e_min,
             float* e_max, std::string& rmfversn, int& ierr, std::string* fault = nullptr);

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
