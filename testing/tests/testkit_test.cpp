#include "testing/testkit.h"

#include <fitsio.h>

using namespace testkit;

TEST(Run, CapturesStreamsStatusAndEnvironment) {
  RunOptions o;
  o.env["SUITE_PROBE"] = "hello";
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
  write_event_list(ev,
                   {{"TIME", "1D", "s", {1.0, 2.0, 3.0}, {}},
                    {"CCD_ID", "1I", "", {7, 7, 3}, {}},
                    {"PHAS", "9J", "adu", std::vector<double>(27, 5.0), {}}},
                   {{"OBS_ID", std::string("123"), ""}, {"ROLL_NOM", 45.5, "deg"}},
                   {TableHdu{"GTI", {{"START", "1D", "s", {0.0}, {}}, {"STOP", "1D", "s", {10.0}, {}}}, {}}});
  EXPECT_TRUE(FitsVerifies(ev));
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_file(&f, (ev + "[EVENTS]").c_str(), READONLY, &status);
  long n = 0;
  fits_get_num_rows(f, &n, &status);
  double roll = 0;
  fits_read_key_dbl(f, "ROLL_NOM", &roll, nullptr, &status);
  fits_close_file(f, &status);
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
  EXPECT_FALSE(FitsVerifies(d.write("bad.fits", "SIMPLE  =                    T")));
}
