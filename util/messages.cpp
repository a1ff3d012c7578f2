/*
 * Writes the program's messages and ends a run by throwing ProgramExit. The fatal routines go
 * through say_fatal, which picks the stream from one process-wide flag, and then through stop;
 * perror_fitsio_ alone returns to its caller.
 */
#include "util/messages.h"

#include <fitsio.h>

#include <cstdio>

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

struct MessageState {
  bool fatal_on_stdout = false;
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

void perror_fitsio_(std::string_view routine, int status) {
  if (status == 0) return;
  const std::string prefix = std::string(significant(routine)) + ": ";
  char text[FLEN_ERRMSG] = {0};
  fits_get_errstatus(status, text);
  say_fatal(prefix + std::string(significant(text)));
  char msg[FLEN_ERRMSG];
  while (true) {
    // Each read takes the oldest message off cfitsio's stack, and a return of 0 means that none is
    // left.
    msg[0] = '\0';
    if (fits_read_errmsg(msg) == 0) break;
    std::string_view m = significant(msg);
    if (m.empty()) break;
    say_fatal(prefix + std::string(m));
  }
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
