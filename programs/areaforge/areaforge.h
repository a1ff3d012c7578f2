#pragma once
// The areaforge program: an ARF for a spectrum from its weight map.

namespace areaforge {

// The usage line on standard error, exit status 1.
[[noreturn]] void usage_();

// The whole run, from the parameters to the ARF and the ANCRFILE update.
void areaforge_(int argc, char** argv);

}  // namespace areaforge
