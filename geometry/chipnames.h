#pragma once
// The chip-name vocabulary: I0..I3 and S0..S5 (CCD_ID 0..9), "I"/"ACISI" for
// the whole I array, the "ACIS-"/"acis-" prefix, and chip lists such as
// "I0,I1,S2:S3".
#include <string>
#include <string_view>
#include <vector>

namespace geometry {

// The CCD_ID text of a chip name: "0".."9", or "0:3" for the I array; any
// other text comes back as it stands (less a removed prefix).
std::string chip_name_to_idname_(std::string_view name);

// The CCD_IDs of a chip list, in order (chips is replaced; nchips is its
// size). Stops with status 1 on an unreadable list or on a CCD outside 0..9.
void form_chip_list_(std::string_view spec, int& nchips, std::vector<int>& chips);

// "I0".."S5" for CCD_ID 0..9; any other value stops the run with status 1.
std::string chip_id_to_normname_(int ccd);

}  // namespace geometry
