/*
 * Runs the message and exit routines through the stderr-capturing driver and checks both the
 * resulting status and the exact text. The FITSIO cases also check the error stack, which is
 * shared by the whole process, so they clear it before pushing their own messages.
 */
#include "util/messages.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include "util/fits.h"
#include "util/program_exit.h"
#include "util/tests/stderr_run.h"

using namespace util;

namespace {
using Captured = utiltest::ErrRun;
using utiltest::run_capturing_err;
}  // namespace

// Trailing blanks are dropped, and percent signs come out literally because the text is not used
// as a format. A FITSIO status of 0 prints nothing but still ends with status 1.
TEST(Messages, Layouts) {
  struct Case {
    std::function<void()> f;
    int status;
    std::string err;
  } cases[] = {
      {[] { exiterror_("disk full"); }, 1, "\nERROR: disk full\n"},
      {[] { exiterror_("   "); }, 1, "\nERROR: \n"},
      {[] { exiterror_("%s%n"); }, 1, "\nERROR: %s%n\n"},
      {[] { exit_fitsio_("open input", 0); }, 1, ""},
      {[] { putmessage_("hello  "); }, 0, "\nhello\n"},
  };
  for (const Case& c : cases) {
    Captured r = run_capturing_err(c.f);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Messages, FitsReportIncludesStackAndEmptiesIt) {
  fits_clear_errmsg();
  ffpmsg("first stacked");
  ffpmsg("second stacked");
  Captured r = run_capturing_err([] { perror_fitsio_("open input", 104); });
  EXPECT_EQ(r.status, 0);
  char text[FLEN_ERRMSG];
  fits_get_errstatus(104, text);
  EXPECT_EQ(r.err, std::string("open input: ") + text + "\nopen input: first stacked\nopen input: second stacked\n");
  // A returned status of 0 from fits_read_errmsg means that the report has drained the stack.
  char msg[FLEN_ERRMSG];
  EXPECT_EQ(fits_read_errmsg(msg), 0);
}

TEST(Messages, FitsReportWithZeroStatusLeavesStack) {
  fits_clear_errmsg();
  ffpmsg("kept");
  Captured r = run_capturing_err([] { perror_fitsio_("x", 0); });
  EXPECT_EQ(r.err, "");
  char msg[FLEN_ERRMSG];
  fits_read_errmsg(msg);
  EXPECT_STREQ(msg, "kept");
}

TEST(RunProgram, OtherExceptionsBecomeStatusOne) {
  Captured r = run_capturing_err([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: boom\n");
}
