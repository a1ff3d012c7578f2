/*
 * Writes the shared mission keywords into the current HDU's header, so a caller repeats the call
 * for each new HDU.
 */
#include "testing/demogen/demogen_fits.h"

namespace demogen {

void mission_keys(Fits& f) {
  f.key("ORIGIN", std::string("DEMO"), "Source of FITS file");
  f.key("CREATOR", std::string("demogen"), "tool that created this output");
  f.key("MISSION", std::string("AXAF"), "Mission");
  f.key("TELESCOP", std::string("CHANDRA"), "Telescope");
  f.key("INSTRUME", std::string("ACIS"), "Instrument");
}

}  // namespace demogen
