/*
 * Keeps one process-wide list of key, value and comment texts, filled from the front. Numbers and
 * restarts go through append_calcomment too, which checks the capacity, writes the slot and then
 * moves the count on. A number is stored as text, so what later tells it apart is the mark at the
 * start of its comment.
 */
#include "calib/calcomments.h"

#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace calib {

void CalComments::reset_for_tests() {
  ncomments = 0;
  for (auto& s : key) s.clear();
  for (auto& s : value) s.clear();
  for (auto& s : comment) s.clear();
}

CalComments& calcomments() {
  static CalComments registry;
  return registry;
}

namespace {
// Here i counts from 0 and is not checked; the caller keeps it below the capacity.
void fill(int i, std::string_view key, std::string_view value, std::string_view comment) {
  CalComments& r = calcomments();
  r.key[static_cast<std::size_t>(i)] = std::string(util::significant(util::cut_to_width(key, kCalKeyWidth)));
  r.value[static_cast<std::size_t>(i)] = std::string(util::significant(value));
  r.comment[static_cast<std::size_t>(i)] =
      std::string(util::significant(util::cut_to_width(comment, kCalTextWidth)));
}
}  // namespace

void append_calcomment(std::string_view key, std::string_view value, std::string_view comment) {
  CalComments& r = calcomments();
  // With 999 entries one more goes into slot 999; the next call stops here.
  if (r.ncomments >= kMaxCalComments) {
    util::exiterror_("calibration registry is full (" + std::to_string(kMaxCalComments) +
                     " entries); cannot add " + std::string(util::significant(key)));
  }
  fill(r.ncomments, key, value, comment);
  ++r.ncomments;
}

std::string calcomment_number_text(float value) { return util::free_number(value); }

void append_calcomment_number(std::string_view key, float value, std::string_view comment) {
  append_calcomment(key, calcomment_number_text(value), comment);
}

void restart_calcomments(std::string_view key, std::string_view value, std::string_view comment) {
  // The three views must not point into the registry's own strings, since this clears them before
  // they are read.
  calcomments().reset_for_tests();
  append_calcomment(key, value, comment);
}

char calcomment_number_kind(int i) {
  const CalComments& r = calcomments();
  if (i < 1 || i > r.ncomments) return 0;
  const std::string& c = r.comment[static_cast<std::size_t>(i - 1)];
  if (c.size() >= 2 && c[0] == '%' && (c[1] == 'f' || c[1] == 'e')) return c[1];
  return 0;
}

}  // namespace calib
