#pragma once
// Readers of the two FEF layouts: the per-region file (one detector region,
// read into a FefTable) and the multi-region file (every region with its
// chip rectangle, read into the shared table of state.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "programs/smearforge/profile.h"

namespace smearforge {

// Number of Gaussians of a per-region FEF model text (exact text), or 0
// when it is not one of the four known models.
int fef_model_gaussians(std::string_view function);

// Reads a per-region FEF file into table: the window (1, 1024, 1) as
// component 1, G1..GNGAUSS as components 2.., amplitude 0 beyond, the rows
// in ascending energy. Stops the run when the file cannot be opened, has no
// FUNCTION table or keyword, an unknown model, more rows than the table
// holds, or a value check_fef_value refuses; a failed column read is
// reported and no rows are kept.
void loadfef_(const std::string& filename, FefTable& table);

// Stops the run (naming the file, column, row and value) for a value that
// is not a finite number, or a negative value of an amplitude column
// (a name ending in "_ampl", in either case).
void check_fef_value(const std::string& filename, const std::string& column, long row, float v);

// Index table (1-based) such that values[index[j] - 1] ascends.
void indexxi2_(int n, const std::int16_t* values, int* index);

// True when a multi-region model text, blanks removed and lower-cased, is the
// ten-Gaussian sum.
bool multi_fef_model_ok(std::string_view function);

// Reads a multi-region FEF file into state().fef; stops the run on failure.
void loadfefdata_(const std::string& filename);

}  // namespace smearforge
