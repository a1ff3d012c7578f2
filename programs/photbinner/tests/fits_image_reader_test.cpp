#include "programs/photbinner/fits_image_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/testkit.h"
#include "util/fits.h"
#include "util/program_exit.h"

namespace {

struct Image {
  testkit::TempDir dir;
  std::string path;
  util::FitsFile f;
  explicit Image(int bitpix, std::vector<double> data = {1, 2, 3, 250, -1, 6.75}) {
    path = dir.file("img.fits");
    testkit::write_image(path, 3, 2, data, {}, bitpix);
    int status = 0;
    f = util::FitsFile::open(path, READONLY, status);
    EXPECT_EQ(status, 0);
  }
};

TEST(ReadFitsImageUnit, EachLetterReadsTheWholeImageFirstAxisFastest) {
  for (const char* letter : {"d", "D", "Dx"}) {
    Image img(-64);
    std::vector<double> a(6);
    photbinner::read_fits_image_unit_(img.f, img.path, a.data(), 3, 2, letter);
    EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 250, -1, 6.75})) << letter;
  }
  for (const char* letter : {"j", "J"}) {
    Image img(32, {1, 2, 3, 4, 5, 6});
    std::vector<int> a(6);
    photbinner::read_fits_image_unit_(img.f, img.path, a.data(), 3, 2, letter);
    EXPECT_EQ(a, (std::vector<int>{1, 2, 3, 4, 5, 6})) << letter;
  }
  {
    Image img(-32, {1, 2, 3, 4, 5, 6});
    std::vector<short> a(6);
    photbinner::read_fits_image_unit_(img.f, img.path, a.data(), 3, 2, "i");
    EXPECT_EQ(a, (std::vector<short>{1, 2, 3, 4, 5, 6}));
  }
  {
    Image img(16, {1, 2, 3, 4, 5, 6});
    std::vector<float> a(6);
    photbinner::read_fits_image_unit_(img.f, img.path, a.data(), 3, 2, "E");
    EXPECT_EQ(a, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  }
  {
    Image img(16, {1, 2, 3, 4, 5, 200});
    std::vector<unsigned char> a(6);
    photbinner::read_fits_image_unit_(img.f, img.path, a.data(), 3, 2, "b");
    EXPECT_EQ(a, (std::vector<unsigned char>{1, 2, 3, 4, 5, 200}));
  }
}

TEST(ReadFitsImageUnit, WrongLetterIsOneRecordAndStatusOne) {
  Image img(16, {1, 2, 3, 4, 5, 6});
  std::vector<double> a(6);
  testing::internal::CaptureStderr();
  try {
    photbinner::read_fits_image_unit_(img.f, img.path, a.data(), 3, 2, "x   ");
    ADD_FAILURE() << "no stop";
  } catch (const util::ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " wrong image type: x in read_fits_image\n");
}

TEST(ReadFitsImageUnit, ConversionOverflowIsFatal) {
  Image img(-32, {1, 2, 3, 4, 5, 1e9});
  std::vector<short> a(6);
  testing::internal::CaptureStderr();
  try {
    photbinner::read_fits_image_unit_(img.f, img.path, a.data(), 3, 2, "I");
    ADD_FAILURE() << "no stop";
  } catch (const util::ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
