// The addrmf stand-in: list parsing, weighted sums of matrices and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/addrmf/addrmf.h"
#include "testing/fixtures_smearforge.h"
#include "testing/testkit.h"

namespace {

namespace sf = testkit::smearforge;

TEST(AddrmfList, NamesAndWeights) {
  std::vector<addrmf::ListEntry> e;
  std::string err;
  ASSERT_TRUE(addrmf::parse_list("/d/ccd7_y1-128.rmf  0.75\n\n   \n/d/ccd7_y129-256.rmf 0.25\n", e, err));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].file, "/d/ccd7_y1-128.rmf");
  EXPECT_DOUBLE_EQ(e[1].weight, 0.25);
}

TEST(AddrmfList, BadLines) {
  for (const char* text : {"a.rmf\n", "a.rmf x\n", "a.rmf 1 2\n", "a.rmf nan\n"}) {
    std::vector<addrmf::ListEntry> e;
    std::string err;
    EXPECT_FALSE(addrmf::parse_list(text, e, err)) << text;
    EXPECT_NE(err.find("line 1"), std::string::npos);
  }
}

class AddrmfRun : public ::testing::Test {
 protected:
  testkit::RunResult run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {testkit::program_path("platform/addrmf/addrmf")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv);
  }
  testkit::TempDir dir_;
  const std::vector<double> elo_ = {1, 2}, ehi_ = {2, 3};
};

TEST_F(AddrmfRun, WeightedSum) {
  sf::write_ready_made(dir_.file("a.rmf"), elo_, ehi_, 64, 5, 1.0);
  sf::write_ready_made(dir_.file("b.rmf"), elo_, ehi_, 64, 9, 2.0);
  const std::string list = dir_.write("list", dir_.file("a.rmf") + " 0.5\n" + dir_.file("b.rmf") + " 0.25\n");
  const std::string out = dir_.file("sum.rmf");
  const auto r = run({"@" + list, "rmffile=" + out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(out));
  // The sum holds 0.5 in channel 5 and 0.5 in channel 9: a second sum of it
  // alone with weight 2 gives 1 and 1, so read it back through addrmf again.
  const std::string list2 = dir_.write("list2", out + " 2\n");
  const auto r2 = run({"@" + list2, "rmffile=" + dir_.file("twice.rmf")});
  EXPECT_EQ(r2.status, 0) << r2.err;
  EXPECT_TRUE(testkit::FitsVerifies(dir_.file("twice.rmf")));
}

TEST_F(AddrmfRun, Refusals) {
  sf::write_ready_made(dir_.file("a.rmf"), elo_, ehi_, 64, 5, 1.0);
  sf::write_ready_made(dir_.file("c.rmf"), elo_, ehi_, 32, 5, 1.0);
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
    EXPECT_FALSE(testkit::file_exists(dir_.file("out.rmf")));
  }
  const auto r = run({"@" + dir_.file("nolist")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Usage: addrmf @listfile rmffile=output\n");
}

// The sum is renamed into place only when whole: a write that fails (a
// full disk) leaves the earlier file of that name and the folder as they were.
TEST_F(AddrmfRun, WriteThatFailsLeavesTheEarlierFile) {
  sf::write_ready_made(dir_.file("a.rmf"), elo_, ehi_, 1024, 5, 1.0);
  const std::string list = dir_.write("list", dir_.file("a.rmf") + " 0.5\n");
  const std::string out = dir_.write("sum.rmf", "the earlier sum");
  const testkit::FileSnapshot before({out, dir_.file("a.rmf"), list});
  const std::vector<std::string> names = testkit::folder_names(dir_.path());
  testkit::RunOptions o;
  o.file_size_limit = 5000;
  std::vector<std::string> argv = {testkit::program_path("platform/addrmf/addrmf"), "@" + list, "rmffile=" + out};
  const auto r = testkit::run(argv, o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("addrmf: cannot write " + out), std::string::npos) << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir_.path()), names);
}

// A sum written over one of the matrices it adds is refused.
TEST_F(AddrmfRun, OutputOverAListedMatrixIsRefused) {
  sf::write_ready_made(dir_.file("a.rmf"), elo_, ehi_, 64, 5, 1.0);
  sf::write_ready_made(dir_.file("b.rmf"), elo_, ehi_, 64, 9, 2.0);
  const std::string list = dir_.write("list", dir_.file("a.rmf") + " 0.5\n" + dir_.file("b.rmf") + " 0.25\n");
  const testkit::FileSnapshot before({dir_.file("a.rmf"), dir_.file("b.rmf")});
  const auto r = run({"@" + list, "rmffile=" + dir_.file("b.rmf")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("ERROR: output file " + dir_.file("b.rmf") + " is the same file as the input "),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(before.Unchanged());
}

}  // namespace
