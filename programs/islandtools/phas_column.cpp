/*
 * Reads the TFORM text of a column and compares its leading digits, as text, with the wanted
 * number of values.
 */
#include "programs/islandtools/phas_column.h"

#include "util/fits.h"
#include "util/messages.h"
#include "util/strings.h"

namespace islandtools {

void require_phas_column(fitsfile* f, int col, const std::string& file, int values,
                         std::string_view shape) {
  int status = 0;
  const std::string key = "TFORM" + std::to_string(col);
  char tform[FLEN_VALUE] = {0};
  fits_read_key(f, TSTRING, key.c_str(), tform, nullptr, &status);
  util::fits_check(status, file);
  const std::string tf(util::trim(tform));
  // With no leading digit, as in "J", the compared part is empty and so refused, even when values
  // is 1.
  const std::size_t digits = tf.find_first_not_of("0123456789");
  if (tf.substr(0, digits) != std::to_string(values)) {
    util::say_err("ERROR: doesn't look like a " + std::string(shape) + " PHAS column: " + file +
                  " (" + key + " = " + tf + ")");
    util::stop(1);
  }
}

}  // namespace islandtools
