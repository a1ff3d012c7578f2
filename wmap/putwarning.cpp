/*
 * Joins each warning by plain concatenation, so a percent sign in a file name prints as it stands;
 * the cut comes before the trimming.
 */
#include "wmap/putwarning.h"

#include <string>

#include "util/messages.h"
#include "util/strings.h"

namespace wmap {

void putwarning_(std::string_view who, std::string_view message) {
  const std::string w(util::significant(who.substr(0, std::min<std::size_t>(who.size(), 200))));
  const std::string m(
      util::significant(message.substr(0, std::min<std::size_t>(message.size(), 200))));
  util::say_err("Warning from " + w + ":  " + m);
}

}  // namespace wmap
