/*
 * Checks which image keyword is reported as missing and how a single numeric keyword is read. The
 * image cases start from a complete set of keys, alter it, write it to a small file in a temporary
 * folder and reopen that file, so the checks go through real header cards. An empty answer means
 * that nothing is missing.
 */
#include "util/fits_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/testkit.h"
#include "util/fits.h"

namespace {

using testkit::Key;

std::vector<Key> full_wcs() {
  return {{"CTYPE1", std::string("RA---TAN"), ""}, {"CTYPE2", std::string("DEC--TAN"), ""},
          {"CRVAL1", 10.0, ""},  {"CRVAL2", 20.0, ""},  {"CRPIX1", 5.0, ""},
          {"CRPIX2", 5.0, ""},   {"CDELT1", -1e-4, ""}, {"CDELT2", 1e-4, ""}};
}

std::string missing_after(std::vector<Key> keys) {
  testkit::TempDir d;
  const std::string path = d.file("img.fits");
  testkit::write_image(path, 2, 2, {0, 0, 0, 0}, keys);
  int status = 0;
  util::FitsFile f = util::FitsFile::open(path, READONLY, status);
  EXPECT_EQ(status, 0);
  const std::string missing = util::missing_image_wcs_key(f);
  EXPECT_EQ(status, 0);
  return missing;
}

// keys is taken by value, so the caller's set stays whole and calls can be nested.
std::vector<Key> without(std::vector<Key> keys, const std::string& name) {
  std::erase_if(keys, [&](const Key& k) { return k.name == name; });
  return keys;
}

std::vector<Key> with_value(std::vector<Key> keys, const std::string& name, testkit::KeyValue v) {
  for (Key& k : keys)
    if (k.name == name) k.value = v;
  return keys;
}

TEST(ImageWcsKeys, TheFirstKeywordAbsentOrUnusableIsNamed) {
  EXPECT_EQ(missing_after(full_wcs()), "");
  for (const char* k : {"CTYPE1", "CTYPE2", "CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2", "CDELT1", "CDELT2"})
    EXPECT_EQ(missing_after(without(full_wcs(), k)), k) << k;
  // A CTYPE that is blank and a CRPIX that is text are present but count as missing.
  EXPECT_EQ(missing_after(with_value(full_wcs(), "CTYPE2", std::string(" "))), "CTYPE2");
  EXPECT_EQ(missing_after(with_value(full_wcs(), "CRPIX1", std::string("x"))), "CRPIX1");
  // A CD matrix with a value in each row stands for the increments.
  std::vector<Key> cd = without(without(full_wcs(), "CDELT1"), "CDELT2");
  EXPECT_EQ(missing_after(cd), "CDELT1");
  // Only row 1 has a value now, so the matrix does not yet replace the increments.
  cd.push_back({"CD1_1", -1e-4, ""});
  EXPECT_EQ(missing_after(cd), "CDELT1");
  cd.push_back({"CD2_2", 1e-4, ""});
  EXPECT_EQ(missing_after(cd), "");
}

TEST(KeyNumbers, AbsentFiniteAndNotFinite) {
  testkit::TempDir d;
  const std::string path = d.file("img.fits");
  testkit::write_image(path, 1, 1, {0}, {{"GOOD", 2.5, ""}, {"WORD", std::string("abc"), ""}});
  int status = 0;
  util::FitsFile f = util::FitsFile::open(path, READONLY, status);
  const util::KeyNumber good = util::read_key_number(f, "GOOD"), word = util::read_key_number(f, "WORD"),
                        none = util::read_key_number(f, "NONE");
  EXPECT_TRUE(good.present && good.finite);
  EXPECT_EQ(good.value, 2.5);
  EXPECT_TRUE(word.present && !word.finite);
  // raw keeps the opening quote of the card's text value; only the start is compared, as FITS pads
  // short strings with blanks.
  EXPECT_EQ(word.raw.rfind("'abc", 0), 0u) << word.raw;
  EXPECT_FALSE(none.present);
  EXPECT_TRUE(util::has_key(f, "GOOD"));
  EXPECT_FALSE(util::has_key(f, "NONE"));
  EXPECT_EQ(status, 0);
  char msg[FLEN_ERRMSG];
  // fits_read_errmsg returns 0 when the stack is empty: reading the text value and the absent key
  // must leave no message behind.
  EXPECT_EQ(fits_read_errmsg(msg), 0) << "the error stack is left as it was: " << msg;
}

}  // namespace
