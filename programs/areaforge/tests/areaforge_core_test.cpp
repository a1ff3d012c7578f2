// In-process tests of the registry keyword writer and of the ARF
// computation's limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calib/calcomments.h"
#include "params/params.h"
#include "programs/areaforge/calc_arf.h"
#include "programs/areaforge/write_out_opt_keys.h"
#include "testing/fixtures_areaforge.h"
#include "testing/testkit.h"
#include "util/fits.h"
#include "util/program_exit.h"

namespace {

namespace af = testkit::areaforge;

class OptionalKeys : public ::testing::Test {
 protected:
  void SetUp() override { calib::calcomments().reset_for_tests(); }
  void TearDown() override { calib::calcomments().reset_for_tests(); }

  // Writes the registry into the second HDU of a new file; returns its cards.
  std::vector<std::string> write() {
    path_ = dir_.file("k.fits");
    int status = 0;
    {
      util::FitsFile f = util::FitsFile::create(path_, status);
      fits_create_img(f, 8, 0, nullptr, &status);
      char extname[] = "KEYS";
      fits_create_tbl(f, BINARY_TBL, 0, 0, nullptr, nullptr, nullptr, extname, &status);
      EXPECT_EQ(status, 0);
      areaforge::write_out_optional_keys_(f, path_);
      EXPECT_EQ(f.close(), 0);
    }
    std::vector<std::string> cards = af::header_cards(path_, "KEYS");
    // Drop the table's own cards.
    std::vector<std::string> out;
    bool after = false;
    for (const auto& c : cards) {
      if (after) out.push_back(c.substr(0, c.find_last_not_of(' ') + 1));
      if (c.rfind("EXTNAME", 0) == 0) after = true;
    }
    return out;
  }

  testkit::TempDir dir_;
  std::string path_;
};

TEST_F(OptionalKeys, EmptyRegistryWritesNothing) { EXPECT_TRUE(write().empty()); }

TEST_F(OptionalKeys, EachKindOfEntry) {
  const std::string long_value(90, 'x');
  calib::restart_calcomments("CREATOR", "areaforge", "");
  calib::append_calcomment("COMMENT", "a comment entry", "");
  calib::append_calcomment("HISTORY", "a history entry", "");
  calib::append_calcomment("ARF_Z", "0.5", "%fun-redshift from this z");
  calib::append_calcomment("ARF_NH", "2e21", "%eun-absorb from this nH");
  calib::append_calcomment("CONTNORM", "1.5", "extra norm for ACIS contamination correction");
  calib::append_calcomment("CCDQE", long_value, "");
  const auto cards = write();
  ASSERT_GE(cards.size(), 12u);
  EXPECT_EQ(cards[0].substr(0, 20), "LONGSTRN= 'OGIP 1.0'");
  std::size_t i = 1;
  while (i < cards.size() && cards[i].rfind("COMMENT", 0) == 0 && cards[i].find("long string") != std::string::npos) ++i;
  while (i < cards.size() && cards[i].rfind("COMMENT   ", 0) == 0) ++i;  // the convention's explanation
  ASSERT_LT(i + 7, cards.size() + 1);
  EXPECT_EQ(cards[i++], "CREATOR = 'areaforge'");
  EXPECT_EQ(cards[i++], "COMMENT a comment entry");
  EXPECT_EQ(cards[i++], "HISTORY a history entry");
  EXPECT_EQ(cards[i++], "ARF_Z   =           0.50000000 / un-redshift from this z");
  EXPECT_EQ(cards[i++], "ARF_NH  =         2.000000E+21 / un-absorb from this nH");
  EXPECT_EQ(cards[i++], "CONTNORM= '1.5     '           / extra norm for ACIS contamination correction");
  EXPECT_EQ(af::read_string_key(path_, "KEYS", "CCDQE"), long_value);
  // The marks are gone from the registry itself.
  EXPECT_EQ(calib::calcomments().comment[3], "un-redshift from this z");
  EXPECT_EQ(calib::calcomments().comment[4], "un-absorb from this nH");
  EXPECT_TRUE(testkit::FitsVerifies(path_));
}

TEST_F(OptionalKeys, NumericEntryThatIsNoNumberStops) {
  calib::restart_calcomments("CREATOR", "areaforge", "");
  calib::append_calcomment("BADNUM", "abc", "%fnot a number");
  ::testing::internal::CaptureStderr();
  int status = -1;
  try {
    write();
  } catch (const util::ProgramExit& e) {
    status = e.status;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\nERROR: registry entry BADNUM does not hold a number: abc\n");
  EXPECT_EQ(status, 1);
}

TEST(CalcArf, MoreThan200000BinsStop) {
  util::set_process_arguments({"areaforge", "novignetting=yes", "noqe=yes", "nomirror=yes"});
  params::reset_for_tests();
  calib::calcomments().reset_for_tests();
  wmap::WcsRecord wcs;
  float map[1] = {1.0f};
  ::testing::internal::CaptureStderr();
  int status = -1;
  try {
    areaforge::calc_arf_(nullptr, nullptr, nullptr, 200001, nullptr, 1, 1, 1, wcs, map, "0,1,1");
  } catch (const util::ProgramExit& e) {
    status = e.status;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("\nERROR: too large nchan in calc_arf\n"), std::string::npos) << err;
  params::reset_for_tests();
  util::set_process_arguments({});
}

}  // namespace
