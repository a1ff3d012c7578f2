// quiltgen_mapdiff, the main job's comparison of two chip maps: the largest
// difference and where it is, and maps it cannot compare refused with a
// message.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace {

const std::string kMapdiff = testkit::program_path("programs/quiltgen/quiltgen_mapdiff");

testkit::RunResult mapdiff(const std::string& a, const std::string& b) {
  return testkit::run({kMapdiff, a, b});
}

// The header card of key set to value (a right-aligned integer).
void set_card(const std::string& path, const std::string& key, long long value) {
  std::string bytes = testkit::read_file(path);
  std::string name = key;
  name.resize(8, ' ');
  const std::size_t at = bytes.find(name + "= ");
  ASSERT_NE(at, std::string::npos) << key;
  std::string v = std::to_string(value);
  bytes.replace(at + 10, 20, std::string(20 - v.size(), ' ') + v);
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Mapdiff, LargestDifferenceAndWhereItIs) {
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits"), b = dir.file("b.fits");
  testkit::write_image(a, 3, 2, {1, 2, 3, 4, 5, 6}, {});
  testkit::write_image(b, 3, 2, {1, 2, 3, 4, 5.5, 6}, {});
  auto r = mapdiff(a, b);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "largest difference 0.5 at pixel (2, 2): 5 and 5.5; 1 of 6 pixels differ; largest "
            "value 6\n");
  r = mapdiff(a, a);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 21), "largest difference 0 ");
}

TEST(Mapdiff, MapsItCannotCompareAreRefused) {
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits");
  testkit::write_image(a, 3, 2, {1, 2, 3, 4, 5, 6}, {});
  const std::string wide = dir.file("wide.fits");
  testkit::write_image(wide, 2, 3, {1, 2, 3, 4, 5, 6}, {});
  // A header that declares far more pixels than its file holds.
  const std::string cut = dir.file("cut.fits");
  testkit::write_image(cut, 3, 2, {1, 2, 3, 4, 5, 6}, {});
  set_card(cut, "NAXIS1", 3000000);
  set_card(cut, "NAXIS2", 2000000);
  struct Case {
    std::string b, err;
  } cases[] = {
      {wide, "the maps differ in size: 3 x 2 and 2 x 3\n"},
      {dir.file("missing.fits"), dir.file("missing.fits") + ": "},
      {cut, cut + ": the image declares more data than the file holds\n"},
  };
  for (const Case& c : cases) {
    const auto r = mapdiff(a, c.b);
    EXPECT_EQ(r.status, 1) << c.b << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.b;
  }
}

}  // namespace
