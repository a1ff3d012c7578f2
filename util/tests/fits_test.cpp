#include "util/fits.h"

#include <gtest/gtest.h>

#include "testing/testkit.h"

using namespace util;

namespace {
int card_position(fitsfile* f, const char* key) {
  int nkeys = 0, more = 0, status = 0;
  fits_get_hdrspace(f, &nkeys, &more, &status);
  for (int i = 1; i <= nkeys; ++i) {
    char name[FLEN_KEYWORD], value[FLEN_VALUE], comment[FLEN_COMMENT];
    fits_read_keyn(f, i, name, value, comment, &status);
    if (std::string(name) == key) return i;
  }
  return -1;
}
}  // namespace

TEST(LongStringKeys, UpdateKeepsThePlaceAndTheWholeValue) {
  testkit::TempDir d;
  const std::string path = d.file("spec.fits");
  testkit::write_fits(path, testkit::ImageHdu{},
                      {testkit::TableHdu{"SPECTRUM",
                                         {{"CHANNEL", "1J", "", {1, 2}, {}}},
                                         {{"ANCRFILE", std::string("none"), ""},
                                          {"BACKFILE", std::string("none"), ""}}}});
  const std::string long_name = std::string(150, 'a') + ".arf";
  for (const std::string& value : {long_name, std::string("short.arf"), long_name}) {
    int status = 0;
    FitsFile f = FitsFile::open(path + "[SPECTRUM]", READWRITE, status);
    ASSERT_EQ(status, 0);
    update_long_string_key(f, "ANCRFILE", value, "ARF", status);
    ASSERT_EQ(status, 0);
    std::string got;
    ASSERT_TRUE(read_long_string_key(f, "ANCRFILE", got, status));
    EXPECT_EQ(got, value);
    EXPECT_LT(card_position(f, "ANCRFILE"), card_position(f, "BACKFILE"));
    fits_write_chksum(f, &status);
    EXPECT_EQ(f.close(), 0);
    EXPECT_TRUE(testkit::FitsVerifies(path));
  }
}

TEST(SameFile, ComparesFilesNotNames) {
  testkit::TempDir d;
  const std::string a = d.write("a.fits", "x");
  EXPECT_TRUE(same_file(a, d.path() + "/./a.fits"));
  EXPECT_TRUE(same_file(a, a + "[GTI]"));
  EXPECT_FALSE(same_file(a, d.write("b.fits", "x")));
  EXPECT_FALSE(same_file(a, d.file("missing.fits")));
}

TEST(FitsStatusText, CfitsioDescriptionWithoutTrailingBlanks) {
  EXPECT_EQ(fits_status_text(104), "could not open the named file");
  EXPECT_EQ(fits_status_text(0), "OK - no error");
}
