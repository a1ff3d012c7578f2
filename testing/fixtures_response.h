#pragma once
// Response files: MATRIX (fixed or variable-length columns, with rows as
// given, even inconsistent ones) and EBOUNDS extensions laid out by hand,
// reference responses and ready-made matrices as the response-matrix
// calculator takes them, full matrices in the response routines'
// column-major layout, and cases of energy cells no reader may take. The
// readers of the written headers are in testing/fits_read.h.
#include <fitsio.h>

#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "testing/testkit.h"
#include "util/fits.h"

namespace testkit::response {

// One MATRIX row as it stands in the file: N_GRP, F_CHAN, N_CHAN and MATRIX
// are written as given, so a row may contradict itself.
struct MatrixRow {
  float elo = 0, ehi = 0;
  int ngrp = 0;
  std::vector<int> fchan, nchan;
  std::vector<float> values;
};

struct MatrixHdu {
  std::string extname = "MATRIX";
  std::vector<MatrixRow> rows;
  bool variable = true;   // PI / PE columns; otherwise fixed widths below
  int fixed_groups = -1;  // width of F_CHAN / N_CHAN (-1: the longest row's)
  int fixed_values = -1;  // width of MATRIX (-1: the longest row's)
  std::string lo_name = "ENERG_LO", hi_name = "ENERG_HI";
  // Keywords written after the table definition; defaults_keys() gives the
  // usual ones.
  std::vector<Key> keys;
};

struct EboundsHdu {
  int nchan = 0;
  int fchan = 1;
  std::string channel_tform = "1J";     // "1E" as some real files store it
  bool channel_first = true;            // false: CHANNEL is the third column
  std::optional<long long> tlmin = 1;   // TLMIN of the CHANNEL column
  std::string channel_name = "CHANNEL", emin_name = "E_MIN", emax_name = "E_MAX";
  bool with_emax = true;
  int padding_columns = 0;              // dummy columns before all the others
  double first_emin = 0.0;              // E_MIN of the first row; row i holds 0.01 (i - 1) .. 0.01 i keV
  std::vector<Key> keys;
};

// The keywords of a usual MATRIX extension (DETCHANS = detchans).
std::vector<Key> matrix_keys(long long detchans);
// The keywords of a usual EBOUNDS extension.
std::vector<Key> ebounds_keys(long long detchans);
// The list without the named keywords.
std::vector<Key> without(std::vector<Key> keys, const std::vector<std::string>& names);

// An empty primary, then the MATRIX extension (when given), then EBOUNDS
// (when given). Fails the test on any cfitsio error.
void write_response_file(const std::string& path, const MatrixHdu* matrix, const EboundsHdu* ebounds);

// A test case of one energy cell of a response set to a value: the case's
// name, the cell (row from 1, 0 the last row) and the fault the readers give
// for it (empty: the value is read).
struct EnergyCell {
  std::string name;
  std::string ext, column;
  long row;
  float value;
  std::string fault;
};
// The case's name alone, in test names and failure reports.
void PrintTo(const EnergyCell& c, std::ostream* os);
std::string energy_cell_name(const ::testing::TestParamInfo<EnergyCell>& info);

// An energy column of a response and its middle and last rows.
struct EnergyColumn {
  std::string ext, column;
  long middle, last;
};
// Cases of values no energy can hold (+inf, -inf, NaN, 1e38, -1e38, a
// negative value, 1000 keV) in each column: the infinities and the NaN at the
// first, middle and last row, the finite values there too when
// finite_everywhere, else at the middle row alone. Named as
// MATRIX_ENERG_LO_First_PlusInf.
std::vector<EnergyCell> bad_energy_cells(const std::vector<EnergyColumn>& columns, bool finite_everywhere);

// A full matrix and group arrays laid out as the response routines take them.
struct Matrix {
  int maxchan, maxen, maxgrp;
  std::vector<float> values;  // maxchan x maxen
  std::vector<int> ngrp;      // maxen
  std::vector<int> fchan, nchan;  // maxen x maxgrp
  Matrix(int maxchan_, int maxen_, int maxgrp_);
  float& at(int channel_index, int energy) {
    return values[static_cast<std::size_t>(channel_index - 1) +
                  static_cast<std::size_t>(energy - 1) * static_cast<std::size_t>(maxchan)];
  }
  int& first(int energy, int group) { return fchan[grp_index(energy, group)]; }
  int& count(int energy, int group) { return nchan[grp_index(energy, group)]; }
  std::size_t grp_index(int energy, int group) const {
    return static_cast<std::size_t>(energy - 1) +
           static_cast<std::size_t>(group - 1) * static_cast<std::size_t>(maxen);
  }
};

// A response-like matrix: rows of a Gaussian line whose centre moves with
// the energy, values below about 1e-7 far from the line.
void fill_gaussian_rows(Matrix& m, int nchan, int nenerg);

// Creates the file with an empty primary array (8-bit, no axes, EXTEND), as
// the response-matrix calculator does before it calls the writers.
util::FitsFile create_with_empty_primary(const std::string& path);
// A reference response: MATRIX (DETCHANS nchan, one unit group per row) and
// EBOUNDS of nchan channels from 1, channel i spanning 0.01 (i - 1) .. 0.01 i keV
// except channel 1, which starts at 0.001 keV.
void write_reference(const std::string& path, const std::vector<double>& elo,
                     const std::vector<double>& ehi, int nchan, const std::string& extname = "MATRIX");

// The same reference response with an EBOUNDS laid out as edit makes it
// (columns renamed or left out, another first channel, ...).
void write_reference(const std::string& path, const std::vector<double>& elo,
                     const std::vector<double>& ehi, int nchan,
                     const std::function<void(EboundsHdu&)>& edit);

// A ready-made matrix of nchan channels over the grid whose every row has
// the value v in channel ch alone.
void write_ready_made(const std::string& path, const std::vector<double>& elo,
                      const std::vector<double>& ehi, int nchan, int ch, double v);

}  // namespace testkit::response
