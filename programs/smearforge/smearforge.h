#pragma once
// The smearforge program: the redistribution matrix of a spectrum from its
// weight map.

namespace smearforge {

// The usage line on standard error, exit status 1.
[[noreturn]] void usage_();

// The whole run, from the parameters to the RMF and the RESPFILE update.
void smearforge_(int argc, char** argv);

}  // namespace smearforge
