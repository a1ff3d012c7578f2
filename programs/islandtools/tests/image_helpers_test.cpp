/*
 * Tests the helpers that the island programs share for images: the choice of two axes, the type
 * letters, the writer, the resolving of path names and the opener. The helpers are called in this
 * process, and a stop is caught as a ProgramExit, so its status and its message on standard error
 * can both be compared. Files are made in a temporary folder of each test and read back through
 * the test kit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "programs/islandtools/abs_path.h"
#include "programs/islandtools/image_opener.h"
#include "programs/islandtools/image_writer.h"
#include "testing/fixtures_islandtools.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

namespace {

using islandtools::check_naxis_;

// nx and ny matter only where is2d is true.
struct NaxisCase {
  std::vector<long> axes;
  bool is2d;
  long nx, ny;
};

// Two axes are taken as they stand, even when one or both have length 1. With more axes those of
// length 1 are dropped and exactly two must remain: {1, 1, 5, 1, 6} gives 5 x 6, while {1, 1, 5}
// leaves one and {64, 64, 10} leaves three.
TEST(CheckNaxis, Table) {
  const std::vector<NaxisCase> cases = {
      {{100, 1}, true, 100, 1},     {{1, 1}, true, 1, 1},       {{512, 1, 256}, true, 512, 256},
      {{64, 64, 10}, false, 0, 0},  {{}, false, 0, 0},          {{7}, false, 0, 0},
      {{1, 1, 5, 1, 6}, true, 5, 6}, {{1, 1, 5}, false, 0, 0},
  };
  for (const auto& c : cases) {
    long nx = 0, ny = 0;
    // Starts as the opposite of the expected answer, so a call that does not set it fails.
    bool is2d = !c.is2d;
    check_naxis_(static_cast<int>(c.axes.size()), c.axes.data(), nx, ny, is2d);
    EXPECT_EQ(is2d, c.is2d) << c.axes.size();
    if (c.is2d) {
      EXPECT_EQ(nx, c.nx);
      EXPECT_EQ(ny, c.ny);
    }
  }
}

// Gives the status of the stop raised inside f, or 0 when f returns normally. Other exceptions
// pass through and fail the test.
int exit_status_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const util::ProgramExit& e) {
    return e.status;
  }
  return 0;
}

// Letters count in either case, and 0 is the answer for a letter that names no image type, which
// includes 'K'.
TEST(BitpixOfLetter, Table) {
  const std::vector<std::pair<char, int>> cases = {{'b', 8},   {'B', 8},   {'i', 16}, {'I', 16},
                                                   {'j', 32},  {'J', 32},  {'e', -32}, {'E', -32},
                                                   {'d', -64}, {'D', -64}, {'x', 0},   {'K', 0}};
  for (auto [l, b] : cases) EXPECT_EQ(islandtools::bitpix_of_letter(l), b) << l;
}

TEST(WriteFitsImage, EachLetterWritesItsBitpixWithoutScaling) {
  testkit::TempDir dir;
  const std::vector<double> d = {1, 2, 3, 4, 5, 6};
  const std::vector<float> e(d.begin(), d.end());
  const std::vector<int> j = {1, 2, 3, 4, 5, 6};
  const std::vector<short> i = {1, 2, 3, 4, 5, 6};
  const std::vector<unsigned char> b = {1, 2, 3, 4, 5, 6};
  // dl is the type of the values in memory and fl the type in the file; bitpix follows fl. The
  // last case differs in the two, so doubles are converted to 32-bit reals while writing.
  struct C { char dl, fl; const void* p; int bitpix; };
  for (const C& c : {C{'e', 'e', e.data(), -32}, C{'d', 'D', d.data(), -64}, C{'J', 'j', j.data(), 32},
                     C{'i', 'I', i.data(), 16}, C{'b', 'b', b.data(), 8}, C{'d', 'e', d.data(), -32}}) {
    const std::string out = dir.file(std::string("img_") + c.dl + c.fl + ".fits");
    islandtools::write_fits_image_(out, c.p, 3, 2, c.dl, c.fl);
    const auto img = testkit::read_primary_image(out);
    EXPECT_EQ(img.bitpix, c.bitpix);
    EXPECT_EQ(img.axes, (std::vector<long>{3, 2}));
    // The pixels are compared as floats for each type; the values 1 to 6 are exact in all of them.
    EXPECT_EQ(img.data, e);
    EXPECT_FALSE(img.has_bscale);
    EXPECT_FALSE(img.has_bzero);
    EXPECT_TRUE(testkit::FitsVerifies(out));
  }
}

// The old content is not FITS, so the writer has to replace the file without being able to open it
// as an image.
TEST(WriteFitsImage, ReplacesAnExistingFile) {
  testkit::TempDir dir;
  const std::string out = dir.write("old.fits", "not a FITS file at all");
  const std::vector<float> v(9, 0.5f);
  islandtools::write_fits_image_(out, v.data(), 3, 3, 'e', 'e');
  EXPECT_EQ(testkit::read_primary_image(out).data, v);
}

TEST(WriteFitsImage, BadLetterStopsBeforeTouchingTheFile) {
  testkit::TempDir dir;
  const std::string out = dir.write("keep.fits", "old");
  const std::vector<float> v(9, 0.5f);
  // One letter of each pair is valid, so both the memory type and the file type are shown to be
  // checked, and the message has to name the wrong one.
  for (auto [dl, fl] : {std::pair{'x', 'e'}, std::pair{'e', 'q'}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(exit_status_of([&] { islandtools::write_fits_image_(out, v.data(), 3, 3, dl, fl); }), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(" wrong image type: ") + (dl == 'x' ? 'x' : 'q') + "\n");
    EXPECT_EQ(testkit::read_file(out), "old");
  }
}

// The missing folder makes the path itself unresolvable. The status is 255 here, not the 1 of a
// wrong letter.
TEST(WriteFitsImage, UnresolvableNameStopsWith255) {
  testkit::TempDir dir;
  const std::string out = dir.file("no/such/dir/out.fits");
  const std::vector<float> v(9, 0.5f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(exit_status_of([&] { islandtools::write_fits_image_(out, v.data(), 3, 3, 'e', 'e'); }), 255);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), out + ": No such file or directory\n");
  EXPECT_FALSE(testkit::file_exists(out));
}

TEST(GetAbsolutePath, ResolvesAndLeavesNoFileBehind) {
  testkit::TempDir dir;
  const std::string rel = dir.path() + "/./sub/../x.fits";
  // The folder has to exist for "sub/.." to resolve, although it drops out of the result.
  mkdir((dir.path() + "/sub").c_str(), 0755);
  char real[4096];
  // The temporary folder may itself lie behind a symbolic link, so the expected path is built from
  // its resolved name.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(islandtools::get_absolute_path_(rel), std::string(real) + "/x.fits");
  // The name was resolved although no such file existed, and none may remain afterwards.
  EXPECT_FALSE(testkit::file_exists(dir.file("x.fits")));
  // An existing file is resolved and kept.
  dir.write("y.fits", "y");
  EXPECT_EQ(islandtools::get_absolute_path_(dir.file("y.fits")), std::string(real) + "/y.fits");
  EXPECT_EQ(testkit::read_file(dir.file("y.fits")), "y");
}

TEST(OpFitsImg, AcceptsAndRejectsShapes) {
  testkit::TempDir dir;
  const std::string line = dir.file("line.fits");
  testkit::write_image_nd(line, {100, 1}, std::vector<float>(100, 1.0f));
  util::FitsFile unit;
  long nx = 0, ny = 0;
  islandtools::op_fits_img_(line, unit, nx, ny);
  // The unit stays open after a successful call, ready for reading the pixels.
  EXPECT_TRUE(unit);
  EXPECT_EQ(nx, 100);
  EXPECT_EQ(ny, 1);

  const std::string cube = dir.file("cube.fits");
  testkit::write_image_nd(cube, {64, 64, 10}, std::vector<float>(64 * 64 * 10, 0.0f));
  testing::internal::CaptureStderr();
  util::FitsFile u2;
  EXPECT_EQ(exit_status_of([&] { islandtools::op_fits_img_(cube, u2, nx, ny); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " " + cube + ": not a 2-D image\n 64 64 10\n");

  const std::string empty = dir.file("empty.fits");
  // An image without axes: the message keeps its second line, which is then empty.
  testkit::write_image_nd(empty, {}, {});
  testing::internal::CaptureStderr();
  util::FitsFile u3;
  EXPECT_EQ(exit_status_of([&] { islandtools::op_fits_img_(empty, u3, nx, ny); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " " + empty + ": not a 2-D image\n\n");

  testing::internal::CaptureStderr();
  util::FitsFile u4;
  EXPECT_EQ(exit_status_of([&] { islandtools::op_fits_img_(dir.file("absent.fits"), u4, nx, ny); }), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the start of the message is compared, as the rest is the reason for the failed opening.
  EXPECT_EQ(err.rfind(dir.file("absent.fits") + ": ", 0), 0u) << err;
}

}  // namespace
