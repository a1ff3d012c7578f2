/*
 * Turns chip names and comma-separated chip lists into CCD_ID numbers, and a number back into its
 * name. form_chip_list_ splits the list at commas and each item at a colon, has
 * chip_name_to_idname_ rewrite each name as digits, then reads these with read_integer and checks
 * them with check_ccd before appending. Text that the name step does not recognise passes through
 * it unchanged, so a bad name is refused only when the integer read fails.
 */
#include "geometry/chipnames.h"

#include <array>
#include <charconv>

#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace geometry {

namespace {

constexpr std::array<const char*, 10> kNormNames = {"I0", "I1", "I2", "I3", "S0",
                                                    "S1", "S2", "S3", "S4", "S5"};

// Reads the first blank-delimited item of the text as an integer, the way a
// free-format read of one integer does; false when there is none.
bool read_integer(std::string_view text, int& value) {
  std::size_t b = 0;
  while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
  std::size_t e = b;
  while (e < text.size() && text[e] != ' ' && text[e] != '\t') ++e;
  std::string_view item = text.substr(b, e - b);
  if (item.empty()) return false;
  // from_chars takes a minus sign but no plus, so a leading plus is dropped first; a lone "+" then
  // leaves nothing and fails.
  if (item[0] == '+') item.remove_prefix(1);
  if (item.empty()) return false;
  const auto r = std::from_chars(item.data(), item.data() + item.size(), value);
  // The whole item must be used up: "3.5" stops at the point and fails.
  return r.ec == std::errc() && r.ptr == item.data() + item.size();
}

// Every caller indexes ten-CCD tables with the list's values.
void check_ccd(int ccd, std::string_view spec) {
  if (ccd < 0 || ccd > 9)
    util::exiterror_("CCD_ID " + std::to_string(ccd) + " is not within 0..9 in chip list " +
                     std::string(util::significant(spec)));
}

// Both ends are included. When a is greater than b, as in "7:5", nothing is appended and no error
// is raised.
void append_range(int a, int b, std::vector<int>& chips) {
  for (int c = a; c <= b; ++c) chips.push_back(c);
}

}  // namespace

std::string chip_name_to_idname_(std::string_view name) {
  std::string_view n = name.substr(0, std::min<std::size_t>(name.size(), 20));
  if (n.starts_with("ACIS-") || n.starts_with("acis-")) n.remove_prefix(5);
  const std::string_view s = util::significant(n);
  if (s.size() == 2 && (s[0] == 'I' || s[0] == 'i') && s[1] >= '0' && s[1] <= '3')
    return std::string(1, s[1]);
  if (s.size() == 2 && (s[0] == 'S' || s[0] == 's') && s[1] >= '0' && s[1] <= '5')
    return std::string(1, static_cast<char>(s[1] + 4));
  if (s == "I" || s == "i" || s == "ACISI" || s == "acisi") return "0:3";
  return std::string(s);
}

void form_chip_list_(std::string_view spec, int& nchips, std::vector<int>& chips) {
  chips.clear();
  nchips = 0;
  const std::string whole(util::significant(spec));
  for (std::string item : util::splitwords_char_(whole, ',')) {
    util::remleadblanks_(item);
    const std::vector<std::string> parts = util::splitwords_char_(item, ':');
    if (parts.size() > 2) util::exiterror_("Cannot parse chip names in " + whole);
    if (parts.size() == 1) {
      const std::string id = chip_name_to_idname_(parts[0]);
      const std::size_t colon = id.find(':');
      int a = 0, b = 0;
      if (colon != std::string::npos) {
        if (!read_integer(std::string_view(id).substr(0, colon), a) ||
            !read_integer(std::string_view(id).substr(colon + 1), b))
          util::exiterror_("Cannot parse chip name " + parts[0]);
        check_ccd(a, whole);
        check_ccd(b, whole);
        append_range(a, b, chips);
      } else {
        if (!read_integer(id, a)) util::exiterror_("Cannot parse chip name " + parts[0]);
        check_ccd(a, whole);
        chips.push_back(a);
      }
    } else {
      const std::string first = chip_name_to_idname_(parts[0]);
      const std::string second = chip_name_to_idname_(parts[1]);
      if (first.find(':') != std::string::npos || second.find(':') != std::string::npos)
        util::exiterror_("You cannot use composit chip as a part of the range");
      int a = 0, b = 0;
      if (!read_integer(first, a)) util::exiterror_("Cannot parse chip name " + parts[0]);
      if (!read_integer(second, b)) util::exiterror_("Cannot parse chip name " + parts[1]);
      check_ccd(a, whole);
      check_ccd(b, whole);
      append_range(a, b, chips);
    }
  }
  // Duplicates are kept: "I,I3" gives 0, 1, 2, 3, 3 and a count of 5.
  nchips = static_cast<int>(chips.size());
}

std::string chip_id_to_normname_(int ccd) {
  if (ccd < 0 || ccd > 9) {
    util::say_err((util::FreeLine() << " ERROR: (chip_id_to_normname): wrong chipid: " << ccd).str());
    util::stop(1);
  }
  return kNormNames[static_cast<std::size_t>(ccd)];
}

}  // namespace geometry
