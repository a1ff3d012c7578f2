#pragma once
// The calibration registry written as header records of the ARF.
#include <fitsio.h>

#include <string_view>

namespace areaforge {

// Writes every registry entry into the current HDU of unit: COMMENT and
// HISTORY entries as records, "%f"/"%e" entries as real keywords, the others
// as long-string keywords. Nothing when the registry is empty. A FITS failure
// stops the run with the file name.
void write_out_optional_keys_(fitsfile* unit, std::string_view filename);

}  // namespace areaforge
