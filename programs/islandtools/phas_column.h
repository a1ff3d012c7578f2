#pragma once
// The island column both island tools read: PHAS with a fixed number of
// values per row.
#include <fitsio.h>

#include <string>
#include <string_view>

namespace islandtools {

// Stops (status 1) unless the TFORM of column col of the open table holds
// exactly `values` values a row, its repeat count written as that number
// ("250J" and "025J" begin like "25J" but are refused); the line names the
// file and the TFORM it has: "ERROR: doesn't look like a <shape> PHAS
// column: FILE (TFORMn = ...)". A FITS failure stops with the file's FITS
// error report.
void require_phas_column(fitsfile* f, int col, const std::string& file, int values,
                         std::string_view shape);

}  // namespace islandtools
