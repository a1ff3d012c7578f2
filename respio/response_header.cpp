/*
 * Copies header values passed one by one into a record owning its strings, so the views need only
 * last through the call.
 */
#include "respio/response_header.h"

namespace respio {

ResponseHeader header_values(std::string_view rmfversn, std::string_view hduclas3, std::string_view telescop,
                             std::string_view instrume, std::string_view detnam, std::string_view filter,
                             float areascal, std::string_view chantype) {
  // Each text and area default is overwritten below, so the empty hduclas3 that rdebd3_ passes
  // stays empty, not REDIST.
  ResponseHeader h;
  h.rmfversn = rmfversn;
  h.hduclas3 = hduclas3;
  h.telescop = telescop;
  h.instrume = instrume;
  h.detnam = detnam;
  h.filter = filter;
  h.areascal = areascal;
  h.chantype = chantype;
  return h;
}

}  // namespace respio
