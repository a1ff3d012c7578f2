/*
 * Checks the test kit against real child processes and real files: run() with shell commands, the
 * FITS builders with fitsverify and cfitsio, and the snapshot and folder helpers in temporary
 * directories. Tests that touch files make their own TempDir, so they share no state. The commands
 * are chosen so that each outcome shows in the status, the captured streams or a file left behind.
 */
#include "testing/testkit.h"

#include <fitsio.h>

#include <csignal>
#include <cstdio>

using namespace testkit;

TEST(Run, CapturesStreamsStatusAndEnvironment) {
  RunOptions o;
  o.env["SUITE_PROBE"] = "hello";
  // With no stdin_text the input is at end of file at once, so read fails and "eof" is printed.
  RunResult r = run({"sh", "-c", "echo out:$SUITE_PROBE; echo err >&2; read x || echo eof; exit 3"}, o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out:hello\neof\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(Run, FeedsStandardInput) {
  RunOptions o;
  o.stdin_text = "abc\n";
  RunResult r = run({"cat"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "abc\n");
}

TEST(Fixtures, EventListAndImagePassFitsverify) {
  TempDir d;
  const std::string ev = d.file("ev.fits");
  // PHAS holds 9 values a row, so its 27 numbers fill the same three rows as the other columns.
  write_event_list(ev,
                   {{"TIME", "1D", "s", {1.0, 2.0, 3.0}, {}},
                    {"CCD_ID", "1I", "", {7, 7, 3}, {}},
                    {"PHAS", "9J", "adu", std::vector<double>(27, 5.0), {}}},
                   {{"OBS_ID", std::string("123"), ""}, {"ROLL_NOM", 45.5, "deg"}},
                   {TableHdu{"GTI", {{"START", "1D", "s", {0.0}, {}}, {"STOP", "1D", "s", {10.0}, {}}}, {}}});
  EXPECT_TRUE(FitsVerifies(ev));
  fitsfile* f = nullptr;
  int status = 0;
  // The bracketed name makes cfitsio open the file at that extension, so the row count and keyword
  // below come from EVENTS.
  fits_open_file(&f, (ev + "[EVENTS]").c_str(), READONLY, &status);
  long n = 0;
  fits_get_num_rows(f, &n, &status);
  double roll = 0;
  fits_read_key_dbl(f, "ROLL_NOM", &roll, nullptr, &status);
  fits_close_file(f, &status);
  // One status runs through all the calls above, so this covers each of them.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(roll, 45.5);

  const std::string im = d.file("im.fits");
  std::vector<Key> keys = linear_wcs_keys(1, "DETX-LIN", 4096.5, 1.0, 2.0, "detpix");
  write_image(im, 4, 3, std::vector<double>(12, 1.0), keys);
  EXPECT_TRUE(FitsVerifies(im));
}

TEST(Fixtures, FitsverifyReportsBrokenFile) {
  TempDir d;
  // A single card, with no END and no full 2880-byte block, is not a valid FITS file.
  EXPECT_FALSE(FitsVerifies(d.write("bad.fits", "SIMPLE  =                    T")));
}

// A warning is a failure too: a stale checksum is one.
TEST(Fixtures, FitsverifyReportsWarnings) {
  TempDir d;
  const std::string im = d.file("im.fits");
  write_image(im, 4, 3, std::vector<double>(12, 1.0), {});
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_file(&f, im.c_str(), READWRITE, &status);
  fits_write_chksum(f, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  // The file must pass first, so that the failure below can come only from the changed pixel.
  ASSERT_TRUE(FitsVerifies(im));
  fits_open_file(&f, im.c_str(), READWRITE, &status);
  const float changed = 9.0f;
  // Writes the first pixel without renewing the checksum, which leaves the stored one stale.
  fits_write_img(f, TFLOAT, 1, 1, const_cast<float*>(&changed), &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  const ::testing::AssertionResult r = FitsVerifies(im);
  EXPECT_FALSE(r);
  // Tells this failure from others, such as fitsverify not starting or printing no summary.
  EXPECT_NE(std::string(r.message()).find("warnings"), std::string::npos) << r.message();
}

// The child's writes past the limit fail with EFBIG instead of killing it,
// and the limit is the child's alone.
TEST(Run, FileSizeLimitFailsTheChildsWritesAsOnAFullDisk) {
  TempDir d;
  RunOptions o;
  o.file_size_limit = 4096;
  o.cwd = d.path();
  // The limit applies to files and not to pipes, so the shell can still report head's status. Its
  // own status is 0 because the final echo succeeds.
  const RunResult r = run({"sh", "-c", "head -c 100000 /dev/zero > big; echo status $?"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "status 1\n");
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  // Bytes up to the limit are written before the failure.
  EXPECT_EQ(read_file(d.file("big")).size(), 4096u);
  // This process writes on as before.
  EXPECT_EQ(read_file(d.write("mine", std::string(100000, 'm'))).size(), 100000u);
  RunOptions unlimited;
  unlimited.cwd = d.path();
  const RunResult free_run =
      run({"sh", "-c", "head -c 100000 /dev/zero > big2; echo status $?"}, unlimited);
  EXPECT_EQ(free_run.out, "status 0\n");
}

// The signal goes only once ready() holds, and the result names it; a
// program that ends first is not interrupted.
TEST(Run, InterruptSendsTheSignalOnceReady) {
  TempDir d;
  RunOptions o;
  o.cwd = d.path();
  o.interrupt = Interrupt{SIGTERM, [&] { return file_exists(d.file("working")); }};
  // "started" is printed before the file appears, so it is in the pipe before any signal. exec
  // puts sleep in the shell's own process; as a separate child it would outlive the signal and
  // hold the output open for its 30 seconds.
  const RunResult r = run({"sh", "-c", "echo started; touch working; exec sleep 30"}, o);
  EXPECT_TRUE(r.interrupted);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.out, "started\n");
  RunOptions never;
  never.interrupt = Interrupt{SIGTERM, [] { return false; }};
  const RunResult done = run({"sh", "-c", "exit 4"}, never);
  EXPECT_FALSE(done.interrupted);
  EXPECT_EQ(done.signal, 0);
  EXPECT_EQ(done.status, 4);
}

TEST(FileSnapshot, SeesEveryChangeOfBytesSizeAndPresence) {
  TempDir d;
  struct Case {
    const char* what;
    void (*change)(const TempDir&);
    bool unchanged;
  };
  // "12346" keeps the length, so only comparing bytes finds it; "absent" is created empty, so only
  // its presence gives it away.
  const Case cases[] = {
      {"nothing", [](const TempDir&) {}, true},
      {"rewritten alike", [](const TempDir& t) { t.write("a", "12345"); }, true},
      {"one byte", [](const TempDir& t) { t.write("a", "12346"); }, false},
      {"longer", [](const TempDir& t) { t.write("a", "123456"); }, false},
      {"removed", [](const TempDir& t) { std::remove(t.file("a").c_str()); }, false},
      {"created", [](const TempDir& t) { t.write("absent", ""); }, false},
  };
  for (const Case& c : cases) {
    // Each round restores the same start, one file present and one absent, whatever the last
    // change did.
    d.write("a", "12345");
    std::remove(d.file("absent").c_str());
    const FileSnapshot before({d.file("a"), d.file("absent")});
    c.change(d);
    EXPECT_EQ(static_cast<bool>(before.Unchanged()), c.unchanged) << c.what;
  }
}

TEST(FolderNames, SortedWithoutDots) {
  TempDir d;
  d.write("b", "");
  d.write(".hidden", "");
  d.write("a", "");
  // The dot sorts before letters, and hidden files are listed too.
  EXPECT_EQ(folder_names(d.path()), (std::vector<std::string>{".hidden", "a", "b"}));
  EXPECT_TRUE(folder_names(d.file("missing")).empty());
}
