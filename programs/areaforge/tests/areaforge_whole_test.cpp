// areaforge writes its ARF whole or not at all and updates the spectrum only
// once the ARF is in place: a run that stops half-way leaves every file as it
// was, with nothing left beside them; no output ever replaces an input,
// however the input was named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "programs/areaforge/tests/areaforge_test_support.h"
#include "testing/fits_read.h"
#include "testing/fixtures_areaforge.h"
#include "testing/fixtures_calib.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_spectrum.h"
#include "testing/testkit.h"

namespace {

using namespace aftest;
namespace af = testkit::areaforge;
using Args = std::vector<std::string>;

class AreaforgeWhole : public AreaforgeRun {};

TEST_F(AreaforgeWhole, QeTableMissingForAChipLateInTheMapLeavesEveryFileAsItWas) {
  s2_then_s3_spectrum();
  earlier_arf();
  const std::string qe = dir_.file("qe_s2.fits");
  testkit::write_axaf_qe(qe, {flat_curve(6, 0.5)});
  const testkit::FileSnapshot before({pha_, out_, qe, area_, vign_});
  const auto names = testkit::folder_names(dir_.path());
  const auto r = run(with(pointing(), {"phafile=" + pha_, "o=" + out_, "engrid=0.5:1.5:0.25",
                                       "ccd_qe_S2=" + qe}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ccd_qe is not set for S3"), std::string::npos) << r.err;
  expect_untouched(r, before, names);
}

TEST_F(AreaforgeWhole, QeFileCutShortLateInTheMapLeavesEveryFileAsItWas) {
  s2_then_s3_spectrum();
  earlier_arf();
  const std::string qe = dir_.file("qe.fits");
  testkit::write_axaf_qe(qe, {flat_curve(6, 0.5), flat_curve(7, 0.8, 3000)});
  testkit::cut_fits_file_in_data_of(qe, 3, 100);
  const testkit::FileSnapshot before({pha_, out_, qe, area_, vign_});
  const auto names = testkit::folder_names(dir_.path());
  const auto r = run(with(pointing(), {"phafile=" + pha_, "o=" + out_, "engrid=0.5:1.5:0.25",
                                       "ccd_qe=" + qe}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(qe), std::string::npos) << r.err;
  expect_untouched(r, before, names);
}

// The disk takes only part of the ARF: the earlier ARF of that name stays as
// it was, and the spectrum is not touched.
TEST_F(AreaforgeWhole, ArfThatCannotBeWrittenWholeLeavesEveryFileAsItWas) {
  s2_then_s3_spectrum();
  earlier_arf();
  const testkit::FileSnapshot before({pha_, out_});
  const auto names = testkit::folder_names(dir_.path());
  testkit::RunOptions o;
  o.file_size_limit = 100000;
  const auto r = run({"phafile=" + pha_, "o=" + out_, "engrid=0.005:999:0.005", "nomirror=yes",
                      "noqe=yes", "novignetting=yes", "aimpoint=as1", "fpsys=fp-1.1"},
                     o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(out_ + ": "), std::string::npos) << r.err;
  expect_untouched(r, before, names);
}

// A spectrum named with a row filter would be updated in memory only: it is
// refused before anything is written.
TEST_F(AreaforgeWhole, FilteredSpectrumNameIsRefusedWhenItsHeaderIsUpdated) {
  s2_then_s3_spectrum();
  const testkit::FileSnapshot before({pha_, out_});
  const auto names = testkit::folder_names(dir_.path());
  const auto r = run({"phafile=" + pha_ + "[SPECTRUM][COUNTS>0]", "o=" + out_, "engrid=1:2:0.5",
                      "nomirror=yes", "noqe=yes", "novignetting=yes", "aimpoint=as1",
                      "fpsys=fp-1.1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is updated in place"), std::string::npos) << r.err;
  expect_untouched(r, before, names);
}

// The ARF is whole but the spectrum's copy cannot take its new ANCRFILE (a
// long name needs another header block, past the file-size limit): neither
// file changes, since the ARF takes its name only once the copy is whole.
TEST_F(AreaforgeWhole, SpectrumThatCannotTakeItsAncrfileLeavesNoNewArf) {
  // An output name of about 900 characters: about 15 long-string cards.
  std::string folder = dir_.path();
  for (int i = 0; i < 4; ++i) {
    folder += "/" + std::string(200, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  const std::string out = folder + "/out.arf";
  // A spectrum whose SPECTRUM header has fewer free cards than that.
  const Det d = det_of(7, 512, 512);
  testkit::spectrum::SpectrumFile s;
  s.nx = s.ny = 60;
  s.weights.assign(3600, 0.0);
  s.weights[0] = 1.0;
  s.wcs.crval1 = d.x;
  s.wcs.crval2 = d.y;
  testkit::spectrum::write_spectrum_with_full_header(pha_, s, 8);
  const testkit::FileSnapshot before({pha_, out});
  const auto names = testkit::folder_names(dir_.path());
  const Args args = {"phafile=" + pha_, "o=" + out, "engrid=1:2:0.5", "nomirror=yes",
                     "noqe=yes", "novignetting=yes", "aimpoint=as1", "fpsys=fp-1.1"};
  testkit::RunOptions o;
  o.file_size_limit = static_cast<long long>(testkit::read_file(pha_).size()) + 10;
  const auto r = run(args, o);
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir_.path()), names);
  EXPECT_EQ(testkit::folder_names(folder), std::vector<std::string>{});
  // Without the limit the same run succeeds: the limit is what stopped it.
  const auto ok = run(args);
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(testkit::read_string_key(pha_, "SPECTRUM", "ANCRFILE"), out);
  EXPECT_TRUE(testkit::FitsVerifies(pha_));
}

// A weight so large that the area it weights leaves the 32-bit reals: a
// finite weight no reader refuses, and the ARF that would hold an infinite
// SPECRESP is not written (the earlier one stays, the spectrum too).
TEST_F(AreaforgeWhole, SpecrespBeyondTheRealsLeavesEveryFileAsItWas) {
  one_pixel_spectrum(1e37);
  earlier_arf();
  const testkit::FileSnapshot before({pha_, out_, area_, vign_});
  const auto names = testkit::folder_names(dir_.path());
  const auto r = run(with(pointing(), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5", "noqe=yes"}));
  EXPECT_EQ(r.status, 1);
  const std::string message = "\nERROR: column SPECRESP of extension SPECRESP holds a value that is "
                              "not a finite number in row 1; " + out_ + " is not written\n";
  ASSERT_GE(r.err.size(), message.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message) << r.err;
  expect_untouched(r, before, names);
}

// A run that succeeds leaves the inputs, the ARF and nothing else; every
// checksum the spectrum carries matches it.
TEST_F(AreaforgeWhole, SuccessfulRunLeavesTheArfAndTheUpdatedSpectrumOnly) {
  s2_then_s3_spectrum();
  earlier_arf();
  const auto names = testkit::folder_names(dir_.path());
  const auto r = run({"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5", "nomirror=yes",
                      "noqe=yes", "novignetting=yes", "aimpoint=as1", "fpsys=fp-1.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::folder_names(dir_.path()), names);
  EXPECT_EQ(testkit::read_string_key(pha_, "SPECTRUM", "ANCRFILE"), out_);
  EXPECT_EQ(testkit::read_float_column(out_, "SPECRESP", "SPECRESP").size(), 3u);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
  EXPECT_TRUE(testkit::FitsVerifies(pha_));
}

// An input named in another spelling than the output (an HDU number after
// the name, "~/" for the home folder, "./" before it) is still the same
// file: the output is refused and the input stays as it was, text tables
// included.
struct AliasCase {
  const char* what;
  const char* file;   // in the test folder, the output's name
  const char* param;  // names the input as spelled
  const char* spelling;  // an HDU number ("+0", "+1"), "~/" or "./"
};

class OutputOverAnInputTest : public AreaforgeRun, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(OutputOverAnInputTest, IsRefusedHoweverTheInputIsNamed) {
  const AliasCase& c = GetParam();
  one_pixel_spectrum();
  // Every input of the run, each written once.
  const std::string qe_fits = dir_.file("qe.fits"), qe_text = dir_.file("qe.qdp");
  testkit::write_axaf_qe(qe_fits, {flat_curve(7, 0.8)});
  dir_.write("qe.qdp", testkit::qdp_qe_text({0.05, 20.0}, {0.8, 0.8}));
  dir_.write("tweak.txt", testkit::tweak_text({0.05, 20.0}, {1.0, 1.0}));
  const std::string area_fits = dir_.file("area.fits"), vign_fits = dir_.file("vign.fits");
  testkit::write_axaf_axeffa(area_fits, {0.05, 10.0}, {0.15, 20.0}, {400.0, 400.0});
  testkit::write_axaf_vignet(vign_fits, {two_energy_vignet({0, 30})});
  dir_.write("cont.txt", testkit::qe_cont_text({{0.1, 0.5}, {20.0, 0.9}}));
  dir_.write("tdep.txt", testkit::cont_time_dep_text({{1999.0, 0, 0, 0, 0, 0}, {2010.0, 1, 1, 1, 1, 1}}));
  dir_.write("hrmacont.txt", "0.05 0.9\n20 0.9\n");
  af::write_edges(dir_, "edges.txt", {1.0, 1.5, 2.0});
  // The event list gives the date of the contamination; its keywords stand
  // in both headers, for a name that opens either.
  testkit::ImageHdu primary;
  primary.keys = {{"TSTART", 1.0e8, ""}, {"MJDREF", testkit::kMjdRef1998, ""}};
  testkit::TableHdu ev;
  ev.extname = "EVENTS";
  ev.cols = {testkit::Col{"TIME", "1D", "s", {1.0e8}, {}}};
  ev.keys = primary.keys;
  testkit::write_fits(dir_.file("events.fits"), primary, {ev});

  auto named = [&](const std::string& file) {
    const std::string sp = c.spelling;
    if (sp[0] == '+') return dir_.file(file) + sp;
    if (sp == "~/") return "~/" + file;
    return dir_.path() + "/./" + file;
  };
  std::map<std::string, std::string> v = {
      {"ccd_qe", qe_fits},          {"hrma_onaxis_area", area_},
      {"hrma_vignetting", vign_},   {"evtfile", dir_.file("events.fits")},
      {"engrid", "0.5:1.5:0.25"}};
  const std::string p = c.param;
  const std::string input = named(c.file);
  Args args = {"phafile=" + pha_, "o=" + dir_.file(c.file), "aimpoint=as1", "fpsys=fp-1.1",
               "correct_acis_contamination=spatial", "qe_cont=" + dir_.file("cont.txt")};
  if (p == "engrid") v[p] = input + ",emin=0";
  else if (p == "ccd_qe_tweak_7") args.push_back(p + "=" + input);
  else if (p == "hrmacont" || p == "cont_time_dep") args.push_back(p + "=" + input);
  else if (p == "qe_cont") args.back() = "qe_cont=" + input;
  else v[p] = input;
  for (const auto& [k, val] : v) args.push_back(k + "=" + val);

  const std::string target = dir_.file(c.file);
  const testkit::FileSnapshot before({target, pha_});
  const auto names = testkit::folder_names(dir_.path());
  testkit::RunOptions o;
  o.env["HOME"] = dir_.path();
  const auto r = run(args, o);
  EXPECT_EQ(r.status, 1) << c.what;
  EXPECT_NE(r.err.find("\nERROR: output file " + target + " is the same file as the input "),
            std::string::npos)
      << c.what << ": " << r.err;
  expect_untouched(r, before, names);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OutputOverAnInputTest,
    ::testing::Values(AliasCase{"event list", "events.fits", "evtfile", "+1"},
                      AliasCase{"event list", "events.fits", "evtfile", "~/"},
                      AliasCase{"QE file", "qe.fits", "ccd_qe", "+0"},
                      AliasCase{"QE file", "qe.fits", "ccd_qe", "~/"},
                      AliasCase{"QE text table", "qe.qdp", "ccd_qe", "./"},
                      AliasCase{"QE tweak table", "tweak.txt", "ccd_qe_tweak_7", "./"},
                      AliasCase{"mirror area file", "area.fits", "hrma_onaxis_area", "~/"},
                      AliasCase{"mirror area text table", "area.rdb", "hrma_onaxis_area", "./"},
                      AliasCase{"vignetting file", "vign.fits", "hrma_vignetting", "+0"},
                      AliasCase{"vignetting text table", "vign.rdb", "hrma_vignetting", "./"},
                      AliasCase{"contamination table", "cont.txt", "qe_cont", "./"},
                      AliasCase{"contamination time laws", "tdep.txt", "cont_time_dep", "./"},
                      AliasCase{"mirror contamination", "hrmacont.txt", "hrmacont", "./"},
                      AliasCase{"energy edges", "edges.txt", "engrid", "./"}),
    [](const auto& info) {
      std::string n = std::string(info.param.file) + "_" + info.param.spelling;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
