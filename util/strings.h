#pragma once
// Helpers for the system's text fields. A text field is fixed-width and
// blank-padded; we store only its significant text (trailing blanks removed).
#include <string>
#include <string_view>
#include <vector>

namespace util {

// The text without its trailing blanks.
std::string_view significant(std::string_view s);

// The text cut to a field width, the way a fixed-width receiving field would
// cut it. Use only where the cut shows in output, never on a file name.
std::string cut_to_width(std::string_view s, std::size_t width);

// The first count records of lines (none for a count below 0, all of them
// for a count beyond their number).
std::vector<std::string> first_records(int count, const std::vector<std::string>& lines);

// Removes every blank and tab.
void rmblanks_(std::string& s);
// Removes the leading blanks and tabs.
void remleadblanks_(std::string& s);
// Words at runs of blanks and tabs; a word longer than slot_width is cut
// (0: no cut).
std::vector<std::string> splitwords_(std::string_view line, std::size_t slot_width = 0);
// Fields at each separator; empty fields count, so there is always at least one.
std::vector<std::string> splitwords_char_(std::string_view line, char separator,
                                          std::size_t slot_width = 0);
// a becomes the significant text of a followed by that of b, cut to width
// (0: no cut).
void strcat_(std::string& a, std::string_view b, std::size_t width = 0);
// Lower-cases A..Z only.
void strlow_(std::string& s);
void tolower_(char& c);
// True when the first character is Y or y.
bool yes_(std::string_view s);
// True for "n", "no", "N", "NO", "No".
bool no_(std::string_view s);

// Case-insensitive ASCII comparison.
bool iequals(std::string_view a, std::string_view b);
std::string to_lower(std::string_view s);
// Leading and trailing blanks and tabs removed.
std::string_view trim(std::string_view s);

}  // namespace util
