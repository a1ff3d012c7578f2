#pragma once
// The calibration registry: one entry per calibration input (and per switch
// that changes the result) used in the run, in the order of first use. The
// effective-area calculator writes the entries as keywords into its ARF header.
#include <array>
#include <string>
#include <string_view>

namespace calib {

inline constexpr int kMaxCalComments = 1000;
inline constexpr std::size_t kCalKeyWidth = 8;
inline constexpr std::size_t kCalTextWidth = 256;

// Entry i (1-based) is key(i - 1), value(i - 1), comment(i - 1). Each field
// holds the significant text; keys are cut to 8 characters and comments to
// 256. Values are kept whole: they hold file names, and a cut name names
// another file. A comment beginning "%f" or "%e" marks the value as a number.
struct CalComments {
  int ncomments = 0;
  std::array<std::string, kMaxCalComments> key;
  std::array<std::string, kMaxCalComments> value;
  std::array<std::string, kMaxCalComments> comment;

  void reset_for_tests();
};

CalComments& calcomments();

// Appends one entry. A full registry stops the run ("ERROR: ..." and status 1).
void append_calcomment(std::string_view key, std::string_view value, std::string_view comment);
// Appends an entry whose value is a 32-bit real stored as number text (free
// format, reads back as the same value).
void append_calcomment_number(std::string_view key, float value, std::string_view comment);
// Empties the registry and makes the given entry its first (the ARF
// calculator's start of run).
void restart_calcomments(std::string_view key, std::string_view value, std::string_view comment);

// The number text of a 32-bit real as the registry stores it.
std::string calcomment_number_text(float value);
// 'f' or 'e' for an entry (1-based) whose comment carries the numeric mark,
// 0 otherwise.
char calcomment_number_kind(int i);

}  // namespace calib
