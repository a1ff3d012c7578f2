#pragma once
// Fatal-error paths and the informational message; all output on standard error.
#include <cstdio>
#include <string_view>

namespace util {

// An empty line, then "ERROR: " and the message's significant text; exit status 1.
[[noreturn]] void exiterror_(std::string_view message);

// When status is non-zero: cfitsio's description of the status, then every
// message on its error stack (oldest first), each as "routine: message".
void perror_fitsio_(std::string_view routine, int status);

// cfitsio's own report of a failure (fits_report_error: an empty line,
// "FITSIO status = N: " and its description, then every message on the
// stack, oldest first), but with the suite's own long messages whole.
void report_fits_error(std::FILE* stream, int status);

// perror_fitsio_, then exit status 1 (also for status 0, silently).
[[noreturn]] void exit_fitsio_(std::string_view routine, int status);

// Puts a message of the suite's own on cfitsio's error stack, beside the
// library's, for whatever reports the status. The stack keeps 80 characters
// a message: a longer one is stored in pieces, which perror_fitsio_ prints
// as the one line it is.
void push_fits_message(std::string_view text);

// An empty line, then the message's significant text.
void putmessage_(std::string_view message);

// Writes one line (the text and a line end) to standard output / standard error.
void say_out(std::string_view line);
void say_err(std::string_view line);

// The stream of the fatal routines (exiterror_, perror_fitsio_,
// exit_fitsio_): standard error, except in the two programs that print all
// their messages, fatal ones included, on standard output; they switch it at
// their start.
void fatal_messages_to_stdout(bool on);
// Back to standard error, for tests that run several programs' code.
void reset_messages_for_tests();

// Throws ProgramExit{status} after flushing both streams.
[[noreturn]] void stop(int status);

}  // namespace util
