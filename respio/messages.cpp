/*
 * Wraps leveled, warning and error messages and prints them on standard output. Gates on chatter
 * or status come first; a text that passes is cut into pieces by 1-based positions, and each piece
 * goes through out_line to fcecho_ and fxwrite_, where trailing blanks are dropped. Only wtout_
 * looks for blanks to break at; warning and error blocks cut at fixed positions.
 */
#include "respio/messages.h"

#include <fitsio.h>

#include <algorithm>

#include "util/format.h"
#include "util/strings.h"

namespace respio {

namespace {

constexpr std::size_t kLineWidth = 80;
constexpr std::size_t kErrorField = 255;
constexpr std::size_t kFitsLineField = 160;
constexpr std::size_t kLookBack = 10;

// The prefix opens the first line, and an equal run of blanks opens each further one. Prefix plus
// continuation stays within 80 columns: 5 + 71 = 76 at level 1, 11 + 69 = 80 at the deepest.
struct Level {
  std::string_view prefix;
  std::size_t continuation;  // characters of text on a continuation line
};

Level level_of(int level) {
  switch (level) {
    case 0: return {" ", 71};
    case 1: return {" ... ", 71};
    case 2: return {" ...... ", 71};
    default: return {" ......... ", 69};
  }
}

// With t the 1-based text of length L and a line ending at end < L in the
// middle of a word, the line is moved back to the nearest blank among the
// last eleven positions, when there is one.
std::size_t back_to_blank(std::string_view t, std::size_t end) {
  if (end >= t.size() || t[end] == ' ') return end;  // t(end + 1)
  // Written as a sum because end - kLookBack would wrap around for a small unsigned end. For end
  // 79 it tries positions 79 down to 69; a blank at 75 ends the line there, and with none the word
  // is split at 79.
  for (std::size_t k = end; k + kLookBack >= end && k >= 1; --k) {
    if (t[k - 1] == ' ') return k;
  }
  return end;
}

// t(from .. to), 1-based and inclusive; empty when from > to.
std::string_view piece(std::string_view t, std::size_t from, std::size_t to) {
  if (from > to || from > t.size()) return {};
  to = std::min(to, t.size());
  return t.substr(from - 1, to - from + 1);
}

void out_line(std::string_view a, std::string_view b = {}) {
  std::string line(a);
  line += b;
  fcecho_(line);
}

}  // namespace

std::string field(std::string_view text, std::size_t width) {
  std::string f(text.substr(0, std::min(text.size(), width)));
  f.resize(width, ' ');
  return f;
}

void fxwrite_(std::string_view text, std::FILE* unit) {
  const std::string_view s = util::significant(text);
  std::fwrite(s.data(), 1, s.size(), unit);
  std::fputc('\n', unit);
}

void fcecho_(std::string_view text) { fxwrite_(text, stdout); }

void wtinfo_(int chatter, int threshold, int level, std::string_view text) {
  if (chatter >= threshold) wtout_(level, text);
}

void wtout_(int level, std::string_view t) {
  const Level lv = level_of(level);
  const std::size_t w = lv.prefix.size();
  const std::size_t L = t.size();
  // An empty text still prints one line, the bare prefix, because end and L are then both 0.
  std::size_t end = std::min(kLineWidth - w, L);
  if (end < L) end = back_to_blank(t, end);
  out_line(lv.prefix, piece(t, 1, end));
  const std::string indent(w, ' ');
  while (end < L) {
    std::size_t start = end + 1;
    // Leading blanks of a continuation are skipped, keeping at least the
    // last two positions of the field.
    while (t[start - 1] == ' ' && start + 1 < L) ++start;
    end = std::min(start - 1 + lv.continuation, L);
    // The loop always advances: a continuation cut short of L is at least 69 long, and this moves
    // end back by at most 10.
    if (end < L) end = back_to_blank(t, end);
    out_line(indent, piece(t, start, end));
  }
}

void wtwarm_(std::string_view name, std::string_view version, int chatter, int threshold,
             std::string_view text) {
  if (chatter < threshold) return;
  std::string header = " WARNING - ";
  header += name;
  header += ' ';
  header += version;
  header += ": ";
  fcecho_(util::cut_to_width(header, kLineWidth));
  const std::string indent(11, ' ');
  const std::size_t L = text.size();
  // A text of 140 characters gives 1..68, 69..137 and 138..140.
  out_line(indent, piece(text, 1, 68));
  for (std::size_t start = 69; start <= L; start += 69) out_line(indent, piece(text, start, start + 68));
}

void wterrm_(std::string_view name, std::string_view version, std::string_view text) {
  std::string n = util::cut_to_width(name, kErrorField);
  std::string v = util::cut_to_width(version, kErrorField);
  std::string t = util::cut_to_width(text, kErrorField);
  util::rmblanks_(n);
  util::rmblanks_(v);
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  // Padding to the full field gives all four pieces below their text; a short message prints as
  // its line and three empty ones.
  t.resize(kErrorField, ' ');
  std::string header = " ERROR - ";
  header += n;
  header += ' ';
  header += v;
  header += ": ";
  fcecho_(util::cut_to_width(header, kLineWidth));
  const std::string indent(9, ' ');
  out_line(indent, piece(t, 1, 70));
  out_line(indent, piece(t, 71, 141));
  out_line(indent, piece(t, 142, 212));
  out_line(indent, piece(t, 213, 255));
}

std::string fits_status_line(int status) {
  char text[FLEN_ERRMSG] = {0};
  fits_get_errstatus(status, text);
  float version = 0.0f;
  fits_get_version(&version);
  std::string line = "fitsio";
  line += util::fmt_f(version, 6, 3);
  line += " error message: ";
  line += field(text, 80);
  return line;
}

void wtferr_(std::string_view name, std::string_view version, int status, std::string_view text) {
  if (status == 0) return;
  wterrm_(name, version, text);
  wtout_(1, field(fits_status_line(status), kFitsLineField));
}

void wtfwrn_(std::string_view name, std::string_view version, int chatter, int threshold,
             int status, std::string_view text) {
  // Chatter is tested here as well as in wtwarm_ because wtout_ has no gate, and the FITS line
  // would otherwise appear without its warning.
  if (status == 0 || chatter < threshold) return;
  wtwarm_(name, version, chatter, threshold, text);
  wtout_(1, field(fits_status_line(status), kFitsLineField));
}

void crmvlbk_(std::string& text) { util::rmblanks_(text); }
void crmvblk_(std::string& text) { util::rmblanks_(text); }

}  // namespace respio
