/*
 * Checks the reader that copies a FITS image into the caller's array, whose element type is told
 * by a letter. Each test writes a small image to a folder of its own, opens it and compares the
 * array or, for input that must be refused, the exit status and the stderr text. A stop arrives as
 * a util::ProgramExit exception, so the capture of stderr starts before the call and is fetched
 * after the catch.
 */
#include "programs/photbinner/fits_image_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/testkit.h"
#include "util/fits.h"
#include "util/program_exit.h"

namespace {

// An open 3 x 2 image, for which data must hold six values. Members are destroyed in reverse
// order, so f goes before the folder its file lies in.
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
  // "Dx" reads like "D": a character after the type letter does not matter.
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
    // 200 lies above the signed char range, so it comes back whole only if the bytes are taken as
    // unsigned.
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
    // The blanks that pad the letter must not show up in the message.
    photbinner::read_fits_image_unit_(img.f, img.path, a.data(), 3, 2, "x   ");
    ADD_FAILURE() << "no stop";
  } catch (const util::ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " wrong image type: x in read_fits_image\n");
}

TEST(ReadFitsImageUnit, ConversionOverflowIsFatal) {
  // Five of the pixels fit a short; 1e9 is far beyond 32767, and that one pixel must stop the run.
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

namespace {

// A header that declares a width x height image of 32-bit integers whose data
// were never written: the file ends with the header.
std::string header_only_image(const testkit::TempDir& dir, long width, long height) {
  auto card = [](const std::string& key, const std::string& value) {
    std::string c = key;
    c.resize(8, ' ');
    c += "= ";
    // Right-justifies the value in 20 characters after the 10 of keyword and "= ", so it ends in
    // column 30, where fixed-format FITS values end.
    c += std::string(20 - std::min<std::size_t>(20, value.size()), ' ') + value;
    c.resize(80, ' ');
    return c;
  };
  std::string header = card("SIMPLE", "T") + card("BITPIX", "32") + card("NAXIS", "2") +
                       card("NAXIS1", std::to_string(width)) +
                       card("NAXIS2", std::to_string(height));
  std::string end = "END";
  end.resize(80, ' ');
  header += end;
  // A FITS header fills whole blocks of 2880 bytes; the six cards take 480 and blanks the rest.
  header.resize(2880, ' ');
  return dir.write("huge.fits", header);
}

TEST(ReadFitsImageUnit, DeclaredDataBeyondTheFileStopBeforeAnyRead) {
  struct Case {
    long width, height;
  };
  // The declared sizes run from 1.6e9 bytes (20000 x 20000 x 4) down to 24 for 3 x 2. Even the
  // smallest must be refused, since no data follow the header.
  for (const Case c : {Case{20000, 20000}, Case{1, 2147483647}, Case{3, 2}}) {
    testkit::TempDir dir;
    const std::string path = header_only_image(dir, c.width, c.height);
    int status = 0;
    util::FitsFile f = util::FitsFile::open(path, READONLY, status);
    ASSERT_EQ(status, 0);
    std::vector<int> a(6);
    testing::internal::CaptureStderr();
    int stopped = -1;
    try {
      // The caller's array holds only the part it asks for: a reader that
      // went to the data first would fail inside cfitsio instead.
      photbinner::read_fits_image_unit_(f, path, a.data(), 3, 2, "J");
    } catch (const util::ProgramExit& e) {
      stopped = e.status;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stopped, 1) << c.width << "x" << c.height;
    EXPECT_NE(err.find("declares more data than the file holds"), std::string::npos) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find("NAXIS2 " + std::to_string(c.height)), std::string::npos) << err;
  }
}

TEST(ReadFitsImageUnit, WholeImagePassesTheDeclaredSizeCheck) {
  Image img(32, {1, 2, 3, 4, 5, 6});
  // Called directly, the check must return for a complete file and leave the handle fit for the
  // read that follows.
  photbinner::image_data_in_file_or_stop(img.f, img.path);
  std::vector<int> a(6);
  photbinner::read_fits_image_unit_(img.f, img.path, a.data(), 3, 2, "J");
  EXPECT_EQ(a[5], 6);
}

}  // namespace
