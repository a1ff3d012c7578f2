#include "util/messages.h"

#include <fitsio.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "util/program_exit.h"
#include "util/strings.h"

namespace util {

void say_out(std::string_view line) {
  // Written by length, since a string_view need not end in a null character.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void say_err(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

namespace {

// cfitsio's error stack keeps 80 characters a message.
constexpr std::size_t kStackWidth = 80;
// The long messages of the suite's own most recently put in pieces on the
// stack; older ones are forgotten (their pieces then print as they are).
constexpr std::size_t kLongMessagesKept = 16;

struct MessageState {
  bool fatal_on_stdout = false;
  std::deque<std::string> long_messages;
};

MessageState& message_state() {
  static MessageState state;
  return state;
}

void say_fatal(std::string_view line) {
  if (message_state().fatal_on_stdout)
    say_out(line);
  else
    say_err(line);
}

}  // namespace

void fatal_messages_to_stdout(bool on) { message_state().fatal_on_stdout = on; }
void reset_messages_for_tests() { message_state() = MessageState(); }

// It throws instead of calling exit, so destructors run on the way to a handler; calling it from a
// noexcept function would terminate the program.
void stop(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  throw ProgramExit{status};
}

void exiterror_(std::string_view message) {
  std::fflush(stdout);
  std::string line = "ERROR: ";
  line += significant(message);
  say_fatal("");
  say_fatal(line);
  stop(1);
}

void push_fits_message(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); at += kStackWidth)
    ffpmsg(std::string(text.substr(at, kStackWidth)).c_str());
  if (text.size() <= kStackWidth) return;
  std::deque<std::string>& kept = message_state().long_messages;
  kept.emplace_back(text);
  if (kept.size() > kLongMessagesKept) kept.pop_front();
}

namespace {

// Pops cfitsio's next message; false when the stack is empty.
bool pop_fits_message(std::string& m) {
  char msg[FLEN_ERRMSG] = {0};
  if (fits_read_errmsg(msg) == 0) return false;
  m = std::string(significant(msg));
  return !m.empty();
}

// The lines that message m of the stack stands for: when it is the first
// piece of a long message of the suite's own, its other pieces are popped
// and the text is one line again.
std::vector<std::string> message_lines(const std::string& m) {
  std::deque<std::string>& kept = message_state().long_messages;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    const std::string text = *it;
    if (significant(text.substr(0, kStackWidth)) != m) continue;
    kept.erase(it);
    std::vector<std::string> lines{text.substr(0, kStackWidth)};
    for (std::size_t at = kStackWidth; at < text.size(); at += kStackWidth) {
      std::string piece;
      if (!pop_fits_message(piece)) break;
      if (significant(text.substr(at, kStackWidth)) == piece) {
        lines.front() += text.substr(at, kStackWidth);
      } else {
        // Not its piece after all: printed as it is.
        lines.push_back(piece);
        break;
      }
    }
    return lines;
  }
  return {m};
}

}  // namespace

void perror_fitsio_(std::string_view routine, int status) {
  if (status == 0) return;
  const std::string prefix = std::string(significant(routine)) + ": ";
  char text[FLEN_ERRMSG] = {0};
  fits_get_errstatus(status, text);
  say_fatal(prefix + std::string(significant(text)));
  std::string m;
  while (pop_fits_message(m))
    for (const std::string& line : message_lines(m)) say_fatal(prefix + std::string(significant(line)));
}

void report_fits_error(std::FILE* stream, int status) {
  if (status == 0) return;
  char text[FLEN_STATUS] = {0};
  fits_get_errstatus(status, text);
  std::fprintf(stream, "\nFITSIO status = %d: %s\n", status, text);
  std::string m;
  while (pop_fits_message(m))
    for (const std::string& line : message_lines(m)) std::fprintf(stream, "%s\n", line.c_str());
}

void exit_fitsio_(std::string_view routine, int status) {
  std::fflush(stdout);
  perror_fitsio_(routine, status);
  stop(1);
}

void putmessage_(std::string_view message) {
  say_err("");
  say_err(significant(message));
}

}  // namespace util
