// The addrmf stand-in: list parsing, weighted sums of matrices and refusals.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/addrmf/addrmf.h"
#include "respio/rmf_read.h"
#include "testing/fits_read.h"
#include "testing/fixtures_response.h"
#include "testing/testkit.h"

namespace {

// An empty line and a line of blanks stand between the two entries and must add none; two spaces
// separate as well as one.
TEST(AddrmfList, NamesAndWeights) {
  std::vector<addrmf::ListEntry> e;
  std::string err;
  ASSERT_TRUE(addrmf::parse_list("/d/ccd7_y1-128.rmf  0.75\n\n   \n/d/ccd7_y129-256.rmf 0.25\n", e, err));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].file, "/d/ccd7_y1-128.rmf");
  EXPECT_DOUBLE_EQ(e[1].weight, 0.25);
}

// Each text fails for its own reason: no weight, a word that is no number, a third word, and a
// value that strtod accepts but that is not finite.
TEST(AddrmfList, BadLines) {
  for (const char* text : {"a.rmf\n", "a.rmf x\n", "a.rmf 1 2\n", "a.rmf nan\n"}) {
    std::vector<addrmf::ListEntry> e;
    std::string err;
    EXPECT_FALSE(addrmf::parse_list(text, e, err)) << text;
    // The wording differs between the cases, so only the line number they share is looked for.
    EXPECT_NE(err.find("line 1"), std::string::npos);
  }
}

// A response read back: its full matrix and its channel table.
struct Matrix {
  int nchan = 0, nenerg = 0, fchan = 1;
  std::vector<float> m;
  std::vector<int> channel;
  std::vector<float> e_min, e_max;
  // Channel and energy both count from 1, and the channel runs fastest: with 64 channels, at(5, 2)
  // reads m[4 + 64], which is m[68].
  float at(int ch, int e) const {
    return m[static_cast<std::size_t>(ch - 1) + static_cast<std::size_t>(e - 1) * static_cast<std::size_t>(nchan)];
  }
};

// Fills only the channel table and the channel counts; nenerg and m keep their defaults until
// read_matrix sets them.
Matrix ebounds_of(const std::string& path) {
  Matrix r;
  util::FitsFile f = testkit::open_at(path, "EBOUNDS");
  std::string tel, ins, det, fil, ver, chantype;
  float area = 1;
  int ierr = 0;
  // 4096 is the capacity told to the reader, well above the 64 channels read back here. The arrays
  // are cut to the count found afterwards, so that whole vectors can be compared.
  r.channel.assign(4096, 0);
  r.e_min.assign(4096, 0);
  r.e_max.assign(4096, 0);
  respio::rdebd3_(f, 0, 4096, tel, ins, det, fil, area, chantype, r.fchan, r.nchan, r.channel.data(), r.e_min.data(),
                  r.e_max.data(), ver, ierr);
  EXPECT_EQ(ierr, 0) << path;
  r.channel.resize(static_cast<std::size_t>(r.nchan));
  r.e_min.resize(r.channel.size());
  r.e_max.resize(r.channel.size());
  return r;
}

// EBOUNDS comes first because its channel count sizes the matrix and its first channel is passed
// to the matrix reader.
Matrix read_matrix(const std::string& path) {
  Matrix r = ebounds_of(path);
  util::FitsFile f = testkit::open_at(path, "MATRIX");
  long rows = 0;
  int status = 0, ierr = 0;
  fits_get_num_rows(f, &rows, &status);
  r.nenerg = static_cast<int>(rows);
  r.m.assign(static_cast<std::size_t>(r.nchan) * static_cast<std::size_t>(rows), 0.0f);
  // Room for 10 groups per energy row, the capacity also passed to the reader below; a summed row
  // has only two channels that are not zero.
  std::vector<int> ngrp(static_cast<std::size_t>(rows)), fch(static_cast<std::size_t>(rows) * 10), nch(fch.size());
  int ne = 0;
  respio::read_rmf_matrix(f, 0, r.fchan, r.nchan, r.nchan, r.nenerg, 10, ne, ngrp.data(), fch.data(), nch.data(),
                          r.m.data(), ierr);
  EXPECT_EQ(ierr, 0) << path;
  return r;
}

// Runs the built program in place of calling addrmf::run, so the tests see the exit status and the
// standard error that a user would, including stops that pass through main.
class AddrmfRun : public ::testing::Test {
 protected:
  testkit::RunResult run(const std::vector<std::string>& args) const {
    // The program's path takes the place of argument 0, which addrmf::run skips.
    std::vector<std::string> argv = {testkit::program_path("platform/addrmf/addrmf")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv);
  }
  testkit::TempDir dir_;
  // Two energy bins, 1 to 2 and 2 to 3, shared by the matrices of these tests.
  const std::vector<double> elo_ = {1, 2}, ehi_ = {2, 3};
};

// The weights are chosen so that both inputs give the same cell: 1.0 * 0.5 in channel 5 and 2.0 *
// 0.25 in channel 9 are each 0.5.
TEST_F(AddrmfRun, WeightedSum) {
  testkit::response::write_ready_made(dir_.file("a.rmf"), elo_, ehi_, 64, 5, 1.0);
  testkit::response::write_ready_made(dir_.file("b.rmf"), elo_, ehi_, 64, 9, 2.0);
  const std::string list = dir_.write("list", dir_.file("a.rmf") + " 0.5\n" + dir_.file("b.rmf") + " 0.25\n");
  const std::string out = dir_.file("sum.rmf");
  const auto r = run({"@" + list, "rmffile=" + out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(out));
  // The sum holds 0.5 in channel 5 and 0.5 in channel 9: a second sum of it
  // alone with weight 2 gives 1 and 1, so read it back through addrmf again.
  const std::string list2 = dir_.write("list2", out + " 2\n");
  // Also shows that the program can read back what it writes.
  const auto r2 = run({"@" + list2, "rmffile=" + dir_.file("twice.rmf")});
  EXPECT_EQ(r2.status, 0) << r2.err;
  EXPECT_TRUE(testkit::FitsVerifies(dir_.file("twice.rmf")));
  // The summed values themselves, row by row, and the channel table of the inputs.
  for (const auto& [path, factor] : {std::pair{out, 1.0f}, std::pair{dir_.file("twice.rmf"), 2.0f}}) {
    const Matrix m = read_matrix(path);
    ASSERT_EQ(m.nchan, 64) << path;
    ASSERT_EQ(m.nenerg, 2) << path;
    // All 128 cells are checked, so a value that slipped to a neighbouring channel or row would
    // show.
    for (int e = 1; e <= 2; ++e)
      for (int ch = 1; ch <= 64; ++ch)
        EXPECT_FLOAT_EQ(m.at(ch, e), ch == 5 || ch == 9 ? 0.5f * factor : 0.0f) << path << " " << ch;
    // The channel table is copied from the first matrix and takes no weight, so it must be the
    // same in the doubled sum.
    EXPECT_EQ(m.channel, ebounds_of(dir_.file("a.rmf")).channel);
    EXPECT_EQ(m.e_min, ebounds_of(dir_.file("a.rmf")).e_min);
    EXPECT_EQ(m.e_max, ebounds_of(dir_.file("a.rmf")).e_max);
  }
}

// The sum's channel type is the one of its first matrix's EBOUNDS, which is
// read after the matrix extension.
TEST_F(AddrmfRun, ChannelTypeIsTheFirstMatrixsEbounds) {
  // Only the EBOUNDS keyword is changed. The check after it makes sure that MATRIX still says PI,
  // so the two disagree and the output tells which one was used.
  testkit::response::write_reference(dir_.file("a.rmf"), elo_, ehi_, 64, [](testkit::response::EboundsHdu& e) {
    for (testkit::Key& k : e.keys)
      if (k.name == "CHANTYPE") k.value = std::string("PHA");
  });
  ASSERT_EQ(testkit::read_string_key(dir_.file("a.rmf"), "MATRIX", "CHANTYPE"), "PI");
  const std::string list = dir_.write("list", dir_.file("a.rmf") + " 1\n");
  const std::string out = dir_.file("sum.rmf");
  const auto r = run({"@" + list, "rmffile=" + out});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both extensions are written from one header, so both must carry the EBOUNDS value.
  for (const char* ext : {"MATRIX", "EBOUNDS"}) EXPECT_EQ(testkit::read_string_key(out, ext, "CHANTYPE"), "PHA") << ext;
  EXPECT_TRUE(testkit::FitsVerifies(out));
}

TEST_F(AddrmfRun, Refusals) {
  testkit::response::write_ready_made(dir_.file("a.rmf"), elo_, ehi_, 64, 5, 1.0);
  // Differs from a.rmf only in its channel count, 32 against 64, which is enough for the refusal.
  testkit::response::write_ready_made(dir_.file("c.rmf"), elo_, ehi_, 32, 5, 1.0);
  struct Case {
    std::string list;
    std::string err;
  } cases[] = {
      {"", "addrmf: no matrices in the list file"},
      {dir_.file("absent.rmf") + " 1\n", "addrmf: cannot open " + dir_.file("absent.rmf")},
      {dir_.file("a.rmf") + " 1\n" + dir_.file("c.rmf") + " 1\n", "does not have the channels and energies of"},
      {dir_.file("a.rmf") + "\n", "is not a file name and a weight"},
  };
  for (const Case& c : cases) {
    const std::string list = dir_.write("list", c.list);
    const auto r = run({"@" + list, "rmffile=" + dir_.file("out.rmf")});
    EXPECT_EQ(r.status, 1) << c.list;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // None of these cases gets as far as creating the output.
    EXPECT_FALSE(testkit::file_exists(dir_.file("out.rmf")));
  }
  // The list file is absent too, but the missing rmffile= is noticed before the list is opened, so
  // the usage line is the whole message.
  const auto r = run({"@" + dir_.file("nolist")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Usage: addrmf @listfile rmffile=output\n");
}

// The sum is renamed into place only when whole: a write that fails (a
// full disk) leaves the earlier file of that name and the folder as they were.
TEST_F(AddrmfRun, WriteThatFailsLeavesTheEarlierFile) {
  // With 1024 channels the two float columns of EBOUNDS alone take 8192 bytes, more than the file
  // size limit of 5000 set below, so the write must fail part of the way.
  testkit::response::write_ready_made(dir_.file("a.rmf"), elo_, ehi_, 1024, 5, 1.0);
  const std::string list = dir_.write("list", dir_.file("a.rmf") + " 0.5\n");
  // Plain text rather than a FITS file, which also shows that the earlier file need not be a
  // response.
  const std::string out = dir_.write("sum.rmf", "the earlier sum");
  const testkit::FileSnapshot before({out, dir_.file("a.rmf"), list});
  // The names are compared as well as the contents, because a partly written file left beside the
  // output would change only the folder.
  const std::vector<std::string> names = testkit::folder_names(dir_.path());
  // The fixture's run takes no options, so the command line is built here.
  testkit::RunOptions o;
  o.file_size_limit = 5000;
  std::vector<std::string> argv = {testkit::program_path("platform/addrmf/addrmf"), "@" + list, "rmffile=" + out};
  const auto r = testkit::run(argv, o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("addrmf: cannot write " + out), std::string::npos) << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir_.path()), names);
}

// A matrix late in the list that cannot be added (missing, or of other
// channels) stops the sum before anything is written: the earlier file of
// the output's name, the matrices and the folder stay as they were.
TEST_F(AddrmfRun, BadMatrixLateInTheListLeavesTheEarlierFile) {
  testkit::response::write_ready_made(dir_.file("a.rmf"), elo_, ehi_, 64, 5, 1.0);
  testkit::response::write_ready_made(dir_.file("b.rmf"), elo_, ehi_, 64, 9, 2.0);
  testkit::response::write_ready_made(dir_.file("c.rmf"), elo_, ehi_, 32, 5, 1.0);
  const std::string out = dir_.write("sum.rmf", "the earlier sum");
  // Both bad files stand third, after two matrices that have already been added: one cannot be
  // opened, the other opens but has 32 channels.
  for (const std::string& last : {dir_.file("absent.rmf"), dir_.file("c.rmf")}) {
    const std::string list =
        dir_.write("list", dir_.file("a.rmf") + " 0.5\n" + dir_.file("b.rmf") + " 0.25\n" + last + " 0.25\n");
    const testkit::FileSnapshot before({out, dir_.file("a.rmf"), dir_.file("b.rmf"), dir_.file("c.rmf"), list});
    const std::vector<std::string> names = testkit::folder_names(dir_.path());
    const auto r = run({"@" + list, "rmffile=" + out});
    EXPECT_EQ(r.status, 1) << last << r.err;
    // Both refusals name the offending file, though their wording differs.
    EXPECT_NE(r.err.find(last), std::string::npos) << r.err;
    EXPECT_TRUE(before.Unchanged()) << last;
    EXPECT_EQ(testkit::folder_names(dir_.path()), names);
  }
}

// A matrix whose energies no response can hold is refused where it is
// read, with the file, the extension, the column and the row: the sum would
// carry them.
TEST_F(AddrmfRun, EnergiesNoResponseCanHoldAreRefused) {
  // The cases are an infinite upper edge, a lower edge of 0.5 that falls below the 1 of the row
  // before it, and a NaN in EBOUNDS. Together they take both of the bad energy exits in
  // read_response.
  const testkit::response::EnergyCell cases[] = {
      {"ENERG_HI", "MATRIX", "ENERG_HI", 2, std::numeric_limits<float>::infinity(),
       "column ENERG_HI, row 2: inf is not an energy from 0 to below 1000 keV"},
      {"ENERG_LO", "MATRIX", "ENERG_LO", 2, 0.5f, "column ENERG_LO, row 2: 0.5 is below the 1 of row 1: the energy bins must rise"},
      {"E_MIN", "EBOUNDS", "E_MIN", 1, std::numeric_limits<float>::quiet_NaN(),
       "column E_MIN, row 1: nan is not an energy from 0 to below 1000 keV"},
  };
  for (const testkit::response::EnergyCell& c : cases) {
    // Both files are written anew in each round, so b.rmf has just one bad cell at a time.
    testkit::response::write_ready_made(dir_.file("a.rmf"), elo_, ehi_, 64, 5, 1.0);
    testkit::response::write_ready_made(dir_.file("b.rmf"), elo_, ehi_, 64, 9, 2.0);
    testkit::set_float_cell(dir_.file("b.rmf"), c.ext, c.column, c.row, c.value);
    const std::string list = dir_.write("list", dir_.file("a.rmf") + " 0.5\n" + dir_.file("b.rmf") + " 0.25\n");
    const std::string out = dir_.file("sum.rmf");
    // Taken after the cell is changed, so the bad value is part of the state that must stay.
    const testkit::FileSnapshot before({dir_.file("a.rmf"), dir_.file("b.rmf"), list});
    const std::vector<std::string> names = testkit::folder_names(dir_.path());
    const auto r = run({"@" + list, "rmffile=" + out});
    EXPECT_EQ(r.status, 1) << c.column;
    // The whole text is compared: the prefix comes from fail, the extension and file from
    // read_response, and the rest from the reader's fault. Nothing else may be printed.
    EXPECT_EQ(r.err, "addrmf: " + c.ext + ", " + dir_.file("b.rmf") + ": " + c.fault + "\n");
    EXPECT_FALSE(testkit::file_exists(out));
    EXPECT_TRUE(before.Unchanged()) << c.column;
    EXPECT_EQ(testkit::folder_names(dir_.path()), names);
  }
}

// A sum written over one of the matrices it adds is refused.
TEST_F(AddrmfRun, OutputOverAListedMatrixIsRefused) {
  testkit::response::write_ready_made(dir_.file("a.rmf"), elo_, ehi_, 64, 5, 1.0);
  testkit::response::write_ready_made(dir_.file("b.rmf"), elo_, ehi_, 64, 9, 2.0);
  const std::string list = dir_.write("list", dir_.file("a.rmf") + " 0.5\n" + dir_.file("b.rmf") + " 0.25\n");
  const testkit::FileSnapshot before({dir_.file("a.rmf"), dir_.file("b.rmf")});
  // The output is the second entry of the list, so the refusal has to look beyond the first
  // matrix.
  const auto r = run({"@" + list, "rmffile=" + dir_.file("b.rmf")});
  EXPECT_EQ(r.status, 1) << r.err;
  // This message begins with ERROR: and not with addrmf:, because it comes from the suite's fatal
  // routines; main turns that stop into the exit status.
  EXPECT_NE(r.err.find("ERROR: output file " + dir_.file("b.rmf") + " is the same file as the input "),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(before.Unchanged());
}

}  // namespace
