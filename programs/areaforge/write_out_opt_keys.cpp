/*
 * Copies the registered keyword entries into the current header unit, in registry order, and does
 * nothing when there are none. Each entry becomes a comment, a history record, a number or a
 * string. One status runs through all the calls, so cfitsio skips the writes after a failure and
 * the program exits once, after the loop.
 */
#include "programs/areaforge/write_out_opt_keys.h"

#include <string>
#include <vector>

#include "calib/calcomments.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace areaforge {

void write_out_optional_keys_(fitsfile* unit, std::string_view filename) {
  calib::CalComments& reg = calib::calcomments();
  if (reg.ncomments <= 0) return;
  int status = 0;
  fits_write_key_longwarn(unit, &status);
  for (int i = 1; i <= reg.ncomments; ++i) {
    // The kind lookup counts entries from 1, the registry's arrays from 0.
    const auto idx = static_cast<std::size_t>(i - 1);
    const std::string key(util::significant(reg.key[idx]));
    const std::string value(util::significant(reg.value[idx]));
    const char kind = calib::calcomment_number_kind(i);
    if (key == "COMMENT") {
      fits_write_comment(unit, value.c_str(), &status);
    } else if (key == "HISTORY") {
      fits_write_history(unit, value.c_str(), &status);
    } else if (kind == 'f' || kind == 'e') {
      // The mark is dropped from the registry itself.
      reg.comment[idx].erase(0, 2);
      // Taken after the erase, so the header comment lacks the two-character mark.
      const std::string comment(util::significant(reg.comment[idx]));
      std::vector<double> v;
      if (!util::read_free_numbers(value, 1, v))
        util::exiterror_("registry entry " + key + " does not hold a number: " + value);
      const float x = static_cast<float>(v[0]);
      // 3.5 becomes 3.50000000 as 'f' and 3.500000E+00 as 'e'.
      if (kind == 'f')
        fits_write_key_fixflt(unit, key.c_str(), x, 8, comment.c_str(), &status);
      else
        fits_write_key_flt(unit, key.c_str(), x, 6, comment.c_str(), &status);
    } else {
      const std::string comment(util::significant(reg.comment[idx]));
      if (status == 0)
        fits_write_key_longstr(unit, key.c_str(), value.c_str(), comment.c_str(), &status);
    }
  }
  if (status != 0) util::exit_fitsio_(filename, status);
}

}  // namespace areaforge
