#pragma once
// The STF (instrument translation) offsets by which a weight map is shifted
// against the detector: from the parameters stf_shift_y / stf_shift_z, or the
// medians of an ASPOFF aspect table filtered by good-time intervals.
#include <fitsio.h>

#include <string_view>
#include <vector>

namespace wmap {

// DET pixels per unit of the aspect table's STF_Y and STF_Z.
inline constexpr float kStfToDetPixels = 41.6892f;

// dy (added to DETX) and dz (added to DETY); 0 unless set by the parameters
// stf_shift_y, stf_shift_z or the aspect file aspfile.
void stf_offsets_(float& dy, float& dz);

// Median STF_Y and STF_Z (in DET pixels) of the aspect table, filtered by the
// GTI file (blank: the parameter gtifile). An empty aspect name takes the
// parameter aspfile.
void get_stf_offest_(std::string_view aspfile, std::string_view gtifile, float& ystf, float& zstf);

// The two medians times kStfToDetPixels of the n rows of the open table;
// y, z and roll are work arrays (resized here). Rows whose STF_Y or STF_Z is
// not a number are left out, with a warning.
void get_stf_offset_aspoff_(std::string_view aspfile, fitsfile* unit, long n, std::vector<float>& y,
                            std::vector<float>& z, std::vector<float>& roll, float& ystf,
                            float& zstf);

// The k-th smallest (1-based) of the n values, which are rearranged around it.
float select_(long k, long n, float* values);
// The largest of the n values (-1e35 when n is 0).
void max_(const float* values, long n, float& result);

// The typed accessor with a default, under the name the response calculators use.
void get_parameter_value_default_(std::string_view name, int& variable, int default_value,
                                  std::string_view type);
void get_parameter_value_default_(std::string_view name, float& variable, float default_value,
                                  std::string_view type);
void get_parameter_value_default_(std::string_view name, double& variable, double default_value,
                                  std::string_view type);

}  // namespace wmap
