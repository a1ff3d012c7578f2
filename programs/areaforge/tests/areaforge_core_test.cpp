// In-process tests of the registry keyword writer and of the ARF
// computation's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calib/calcomments.h"
#include "calib/sigism.h"
#include "params/params.h"
#include "programs/areaforge/calc_arf.h"
#include "programs/areaforge/write_out_opt_keys.h"
#include "testing/fits_read.h"
#include "testing/reset/reset_state.h"
#include "testing/run_capture.h"
#include "testing/testkit.h"
#include "util/fits.h"
#include "util/program_exit.h"

namespace {

// Tests fill the calibration comment registry first, then call write() and compare the cards that
// write_out_optional_keys_ added to an otherwise empty table.
class OptionalKeys : public ::testing::Test {
 protected:
  // Writes the registry into the second HDU of a new file; returns its cards.
  std::vector<std::string> write() {
    path_ = dir_.file("k.fits");
    int status = 0;
    {
      util::FitsFile f = util::FitsFile::create(path_, status);
      // A binary table cannot be the first HDU of a FITS file, so an empty primary array goes in
      // before it.
      fits_create_img(f, 8, 0, nullptr, &status);
      char extname[] = "KEYS";
      fits_create_tbl(f, BINARY_TBL, 0, 0, nullptr, nullptr, nullptr, extname, &status);
      EXPECT_EQ(status, 0);
      areaforge::write_out_optional_keys_(f, path_);
      EXPECT_EQ(f.close(), 0);
    }
    std::vector<std::string> cards = testkit::header_cards(path_, "KEYS");
    // Drop the table's own cards.
    std::vector<std::string> out;
    // With no columns, EXTNAME is the last card that creating the table writes, so whatever
    // follows it comes from the writer under test. The flag is set after the push, which keeps
    // EXTNAME itself out.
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
  // A FITS card holds at most 68 characters of string value, so 90 force the long-string
  // convention: a LONGSTRN card and CONTINUE cards.
  const std::string long_value(90, 'x');
  calib::restart_calcomments("CREATOR", "areaforge", "");
  calib::append_calcomment("COMMENT", "a comment entry", "");
  calib::append_calcomment("HISTORY", "a history entry", "");
  // The leading %f or %e asks for a numeric card, in fixed or exponent form. CONTNORM below has no
  // mark and stays a quoted string, although 1.5 reads as a number.
  calib::append_calcomment("ARF_Z", "0.5", "%fun-redshift from this z");
  calib::append_calcomment("ARF_NH", "2e21", "%eun-absorb from this nH");
  calib::append_calcomment("CONTNORM", "1.5", "extra norm for ACIS contamination correction");
  calib::append_calcomment("CCDQE", long_value, "");
  const auto cards = write();
  ASSERT_GE(cards.size(), 12u);
  EXPECT_EQ(cards[0].substr(0, 20), "LONGSTRN= 'OGIP 1.0'");
  // Card 0 is LONGSTRN, and the loops below step over the comments that explain it. They stop at
  // CREATOR, so they cannot swallow the registry's own COMMENT entry, which comes after it.
  std::size_t i = 1;
  while (i < cards.size() && cards[i].rfind("COMMENT", 0) == 0 && cards[i].find("long string") != std::string::npos) ++i;
  while (i < cards.size() && cards[i].rfind("COMMENT   ", 0) == 0) ++i;  // the convention's explanation
  // Equivalent to i + 7 <= size: six cards are compared by index and CCDQE needs at least one
  // more.
  ASSERT_LT(i + 7, cards.size() + 1);
  EXPECT_EQ(cards[i++], "CREATOR = 'areaforge'");
  EXPECT_EQ(cards[i++], "COMMENT a comment entry");
  EXPECT_EQ(cards[i++], "HISTORY a history entry");
  EXPECT_EQ(cards[i++], "ARF_Z   =           0.50000000 / un-redshift from this z");
  EXPECT_EQ(cards[i++], "ARF_NH  =         2.000000E+21 / un-absorb from this nH");
  EXPECT_EQ(cards[i++], "CONTNORM= '1.5     '           / extra norm for ACIS contamination correction");
  // This value spans several cards, so it is read back by keyword, joined, and not compared card
  // by card.
  EXPECT_EQ(testkit::read_string_key(path_, "KEYS", "CCDQE"), long_value);
  // The marks are gone from the registry itself.
  EXPECT_EQ(calib::calcomments().comment[3], "un-redshift from this z");
  EXPECT_EQ(calib::calcomments().comment[4], "un-absorb from this nH");
  EXPECT_TRUE(testkit::FitsVerifies(path_));
}

TEST_F(OptionalKeys, NumericEntryThatIsNoNumberStops) {
  calib::restart_calcomments("CREATOR", "areaforge", "");
  calib::append_calcomment("BADNUM", "abc", "%fnot a number");
  const testkit::Captured c = testkit::capture([&] { write(); });
  EXPECT_EQ(c.err, "\nERROR: registry entry BADNUM does not hold a number: abc\n");
  EXPECT_EQ(c.status, 1);
}

TEST(CalcArf, MoreThan200000BinsStop) {
  util::set_process_arguments({"areaforge", "novignetting=yes", "noqe=yes", "nomirror=yes"});
  wmap::WcsRecord wcs;
  float map[1] = {1.0f};
  const testkit::Captured c = testkit::capture([&] {
    // One bin above kMaxEnergyBins. The null grid, result and file pointers are never used,
    // because the capacity check comes before the map is read and before the first access to the
    // edges.
    areaforge::calc_arf_(nullptr, nullptr, nullptr, 200001, nullptr, 1, 1, 1, wcs, map, "0,1,1");
  });
  const std::string& err = c.err;
  EXPECT_EQ(c.status, 1);
  // Searched for, not compared whole, since the three switched-off factors are announced on
  // standard error before the capacity check.
  EXPECT_NE(err.find("\nERROR: too large nchan in calc_arf\n"), std::string::npos) << err;
}

// Runs calc_arf_ in process at one explicit position with the mirror, QE
// and vignetting off, so that only the redshift and the absorption shape the
// result.
class CalcArfRun : public ::testing::Test {
 protected:
  std::vector<float> run(const std::vector<std::string>& more, std::vector<float> elo,
                         std::vector<float> ehi, const wmap::WcsRecord& wcs = {}) {
    std::vector<std::string> args = {"areaforge", "novignetting=yes", "noqe=yes", "nomirror=yes",
                                     "aimpoint=as1", "fpsys=fp-1.1"};
    args.insert(args.end(), more.begin(), more.end());
    // Has to come before the arguments and the registry are set, so that each run starts from its
    // own values. Nothing is reset afterwards, which lets a test look at the registry and
    // parameters the run left behind.
    testkit::reset_all_state();
    util::set_process_arguments(args);
    calib::restart_calcomments("CREATOR", "areaforge", "");
    std::vector<float> arf(elo.size(), -1.0f);
    // Starts at 0; the explicit position makes calc_arf_ store a weight of 1 here without touching
    // the null file.
    float map[1] = {0.0f};
    ::testing::internal::CaptureStderr();
    areaforge::calc_arf_(elo.data(), ehi.data(), arf.data(), static_cast<int>(elo.size()), nullptr, 1,
                         1, 1, wcs, map, "7 512 512");
    err_ = ::testing::internal::GetCapturedStderr();
    return arf;
  }

  std::string err_;
};

TEST_F(CalcArfRun, GalacticAbsorptionAtTheRedshiftedBinCentre) {
  const std::vector<float> elo = {0.3f, 1.0f, 2.0f}, ehi = {0.4f, 1.5f, 3.0f};
  const double nh = 3e21;
  const std::vector<float> arf = run({"unabsorb=3e21", "shift_from_zd=0.5"}, elo, ehi);
  ASSERT_EQ(arf.size(), 3u);
  for (std::size_t k = 0; k < arf.size(); ++k) {
    // Repeats the float expression of calc_arf_ operation for operation, because the comparison
    // below is exact. The second bin gives 1.25 / 1.5 = 0.8333 keV, looked up as 833.3 eV.
    const float e = (elo[k] + ehi[k]) * 0.5f / (1.0f + 0.5f);
    const float tau = static_cast<float>(static_cast<double>(calib::sigism_(1000.0f * e)) * nh);
    EXPECT_EQ(arf[k], 1.0f * std::exp(-tau)) << k;
    EXPECT_LT(arf[k], 1.0f) << k;
  }
  EXPECT_NE(err_.find(" Multiply Area by Galactic absorption with nH= 3e+21\n"), std::string::npos) << err_;
  const calib::CalComments& reg = calib::calcomments();
  // CREATOR, ARF_Z and ARF_NH, then one entry for each of the three factors switched off:
  // HRMAVIGN, CCDQE and HRMA_A.
  ASSERT_EQ(reg.ncomments, 6);
  EXPECT_EQ(reg.key[1], "ARF_Z");
  EXPECT_EQ(reg.value[1], "0.5");
  EXPECT_EQ(reg.key[2], "ARF_NH");
  EXPECT_EQ(reg.value[2], "3e+21");
}

// The bin size registered for the QE-uniformity code: the nearest integer of
// CDELT1, halves away from zero, right-aligned in five characters.
TEST_F(CalcArfRun, RegistersTheMapBinSizeAsTheDefaultOfWmapXbin) {
  // 2.5 tells this rule from rounding halves to even, which would give 2, and -2.5 from floor(x +
  // 0.5), which would give -2.
  struct Case {
    float cdelt1;
    const char* xbin;
  } cases[] = {{2.5f, "    3"}, {-2.5f, "   -3"}, {0.49f, "    0"}, {8.0f, "    8"}};
  for (const Case& c : cases) {
    wmap::WcsRecord wcs;
    wcs.cdelt1 = c.cdelt1;
    wcs.cdelt2 = 1.0f;
    run({}, {1.0f}, {2.0f}, wcs);
    EXPECT_EQ(params::get_cl_par_("wmap_xbin"), c.xbin) << c.cdelt1;
  }
}

}  // namespace
