#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixtures_islandtools.h"
#include "testing/testkit.h"

namespace {

testkit::RunResult peek(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testkit::program_path("programs/islandtools/framepeek")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::run(argv);
}

TEST(Framepeek, SinglePixelAboveHalf) {
  testkit::TempDir dir;
  const std::string img = dir.file("img.fits");
  std::vector<float> px(40 * 30, 0.0f);
  px[(10 - 1) + 40 * (20 - 1)] = 7.5f;
  px[(3 - 1) + 40 * (5 - 1)] = 0.5f;  // exactly 0.5 is not counted
  testkit::write_image_nd(img, {40, 30}, px);
  auto r = peek({img});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, " 10\n 10\n 20\n 20\n 8\n");
  EXPECT_EQ(r.err, "");
}

TEST(Framepeek, AllZeroImage) {
  testkit::TempDir dir;
  const std::string img = dir.file("zero.fits");
  testkit::write_image_nd(img, {100, 50}, std::vector<float>(5000, 0.0f), 16);
  auto r = peek({img});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, " 100\n 1\n 50\n 1\n 0\n");
}

TEST(Framepeek, CubeWithOneFlatAxis) {
  testkit::TempDir dir;
  const std::string img = dir.file("cube.fits");
  std::vector<float> px(8 * 1 * 6, 0.0f);
  px[(2 - 1) + 8 * (4 - 1)] = 3.0f;
  px[(7 - 1) + 8 * (5 - 1)] = 2.0f;
  testkit::write_image_nd(img, {8, 1, 6}, px);
  auto r = peek({img});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, " 2\n 7\n 4\n 5\n 3\n");
}

TEST(Framepeek, NotTwoDimensional) {
  testkit::TempDir dir;
  const std::string img = dir.file("cube.fits");
  testkit::write_image_nd(img, {4, 4, 3}, std::vector<float>(48, 1.0f));
  auto r = peek({img});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, " " + img + ": not a 2-D image\n 4 4 3\n");
}

TEST(Framepeek, MissingFileOrArgument) {
  testkit::TempDir dir;
  const std::string absent = dir.file("absent.fits");
  auto r = peek({absent});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(absent + ": ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  r = peek({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(": ", 0), 0u) << r.err;
}

TEST(Framepeek, ReadsTheImageThatIslandsumWrites) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits"), out = dir.file("out.fits");
  testkit::IslandListOptions o;
  o.phas_tform = "9J";
  testkit::write_island_list(ev, {testkit::IslandEvent{testkit::island(3, 0, {{2, 3, 1}})}}, o);
  ASSERT_EQ(testkit::run({testkit::program_path("programs/islandtools/islandsum"), ev, out}).status, 0);
  auto r = peek({out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, " 2\n 2\n 3\n 3\n 1\n");
}

}  // namespace

namespace {

// A primary header alone, declaring a width x height image of 32-bit reals
// whose data are not in the file.
void write_header_only(const std::string& path, long width, long height) {
  std::string header;
  auto card = [&header](const std::string& text) {
    std::string c = text;
    c.resize(80, ' ');
    header += c;
  };
  card("SIMPLE  =                    T");
  card("BITPIX  =                  -32");
  card("NAXIS   =                    2");
  card("NAXIS1  = " + std::string(20 - std::to_string(width).size(), ' ') + std::to_string(width));
  card("NAXIS2  = " + std::string(20 - std::to_string(height).size(), ' ') + std::to_string(height));
  card("END");
  header.resize(2880, ' ');
  testkit::put_file_bytes(path, header);
}

// The header's size is checked against the file before any memory is
// reserved for the pixels (20000 x 20000 would be 1.6 GB).
TEST(Framepeek, HeaderWithoutItsDataIsRefused) {
  testkit::TempDir dir;
  const std::string img = dir.file("huge.fits");
  write_header_only(img, 20000, 20000);
  const testkit::FileSnapshot before({img});
  const auto names = testkit::folder_names(dir.path());
  const auto r = peek({img});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: " + img +
                       ": the header declares a 20000 x 20000 image whose data are not in the "
                       "file\n");
  // A run that fails leaves the image it read as it was, and nothing beside it.
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir.path()), names);
}

// A file that holds its data whole is read as before, also when it is only
// just long enough.
TEST(Framepeek, ImageEndingAtTheFileEndIsRead) {
  testkit::TempDir dir;
  const std::string img = dir.file("exact.fits");
  write_header_only(img, 36, 20);  // 36 x 20 x 4 bytes: one block of 2880
  std::string bytes = testkit::read_file(img);
  std::string data(2880, '\0');
  // Pixel (5, 7) = 2.0f, big-endian.
  const std::size_t at = ((5 - 1) + 36 * (7 - 1)) * 4;
  data[at] = '\x40';
  bytes += data;
  testkit::put_file_bytes(img, bytes);
  const auto r = peek({img});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, " 5\n 5\n 7\n 7\n 2\n");
}

}  // namespace
