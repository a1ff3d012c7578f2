// Parameter files: the line format, the cache and its reload rule, includes.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "params/tests/params_fixture.h"
#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/run_files.h"

using params_test::ParamsTest;

namespace {

class ParFile : public ParamsTest {
 protected:
  // get_pf_par_ with the standard error it produced.
  std::string pf(const std::string& path, const std::string& name, std::string* err = nullptr) {
    return with_stderr([&] { return params::get_pf_par_(path, name); }, err, path + " " + name);
  }
  void SetUp() override {
    ParamsTest::SetUp();
    command_line({});
    params::ini_readpar_();
  }
  testkit::TempDir dir_;
};

struct LineCase {
  std::string text;
  std::string name;
  std::string want;
};

TEST_F(ParFile, LineFormat) {
  const LineCase cases[] = {
      {"a = 1\nA = 2\n", "a", "1"},
      {"a = 1\nA = 2\n", "A", "1"},
      {"a = 1\nA = 2\n", "^A", "2"},
      {"a = 1\nA = 2\n", "^a", "1"},
      {"x = 'it''s'\n", "x", "it's"},
      {"x = 'it\\'s'\n", "x", "it's"},
      {"x = 'a\\b'\n", "x", "a\\b"},
      {"x = '/data/mekal table.fits' trailing words\n", "x", "/data/mekal table.fits"},
      {"x = 'unclosed quote\n", "x", "unclosed quote"},
      {"x = ''\n", "x", ""},
      {"y = {a {b} c}\n", "y", "a {b} c"},
      {"z = {a \\} b}\n", "z", "a } b"},
      {"z = {a \\{ b}\n", "z", "a { b"},
      {"z = {a \\n b}\n", "z", "a \\n b"},
      {"w = plain words\n", "w", "plain"},
      {"w=tight\n", "w", "tight"},
      {"w\t=\tx\ty\n", "w", "x"},
      {"w = 1,\n", "w", "1,"},
      {"name =\n", "name", ""},
      {"name =   \n", "name", ""},
      {"name\n name = 1\n", "name", "undefined"},
      {"\tname = 1\n", "name", "undefined"},
      {"v = {one\n\nthree}\n", "v", "one\n\nthree"},
      {"v = {one\n   \t two} tail\n", "v", "one\ntwo"},
      {"v = {one {\ntwo} three}\n", "v", "one {\ntwo} three"},
      {"refspec = {abc", "refspec", "undefined"},
      {"refspec = {abc\nnext = 1\n", "next", "undefined"},
      {"par,s,h,value,,,\n", "par", "value"},
      {"par,s,h,\"two words\",,,\n", "par", "two words"},
      {"par,s,h,\"a,b\",,,\n", "par", "a,b"},
      {"par,s,h,   value,,\n", "par", "value"},
      {"par,s,h,value\n", "par", ""},
      {"par,s,h,\"open\n", "par", ""},
      {"par2,s,h,v,,,\n", "par2", "undefined"},
      {"par,S,h,v,,,\n", "par", "undefined"},
      {"emin,r,h,0.3,,,lower energy\n", "emin", "0.3"},
      {"@Data{ prog,\n    x = 5,\n}\n", "prog.x", "5"},
      {"@Data{ prog,\n    x = 5,\n}\n", "prog.X", "5"},
      {"@Data{ prog,\n    x = 5,\n}\n", "x", "undefined"},
      {"@Data{ prog,\n  s = 'q',\n  b = {p},\n}\n", "prog.s", "q"},
      {"@Data{ prog,\n  s = 'q',\n  b = {p},\n}\n", "prog.b", "p"},
      {"@Data{ prog,\n  p,s,h,v,,,\n}\n", "prog.p", "v"},
      {"@Data{prog\n  x = 1\n  }\ny = 2\n", "y", "2"},
      {"@Data{prog\n  x = 1\n  }\ny = 2\n", "prog.x", "1"},
      {"@Data{ prog,\n@Data{ other,\n x = 1\n}\n", "prog.x", "1"},
      // A group with no name: its entries keep their own names.
      {"@Data{\n  x = 1,\n}\n", "x", "1"},
      {"@Data{ ,\n  x = 1,\n}\n", "x", "1"},
      {"# a = 1\n1a = 2\n_a = 3\n", "a", "undefined"},
      {"a.b_c9 = 3\n", "A.B_C9", "3"},
      {"@other line\na = 4\n", "a", "4"},
      {"a = 1\r\nb = {x}\r\n", "a", "1"},
      {"a = 1\r\nb = {x}\r\n", "b", "x"},
      {"a = 1", "a", "1"},
  };
  int n = 0;
  for (const LineCase& c : cases) {
    const std::string p = dir_.write("f" + std::to_string(n++) + ".par", c.text);
    EXPECT_EQ(pf(p, c.name), c.want) << "file:\n" << c.text << "\nname " << c.name;
  }
}

TEST_F(ParFile, ExampleFile) {
  const std::string home = dir_.path();
  set_env("HOME", home);
  dir_.write("more.par", "more = yes\n");
  const std::string p = dir_.write("example.par",
                                   "# comment line\n"
                                   "bin = 4\n"
                                   "mekal_model_file = '/data/mekal table.fits'\n"
                                   "refspec = {first line\n"
                                   "  second line}\n"
                                   "@include{$HOME/more.par}\n"
                                   "@Data{ quiltgen2,\n"
                                   "    bin = 8,\n"
                                   "}\n"
                                   "emin,r,h,0.3,,,lower energy\n");
  EXPECT_EQ(pf(p, "bin"), "4");
  EXPECT_EQ(pf(p, "mekal_model_file"), "/data/mekal table.fits");
  EXPECT_EQ(pf(p, "refspec"), "first line\nsecond line");
  EXPECT_EQ(pf(p, "more"), "yes");
  EXPECT_EQ(pf(p, "quiltgen2.bin"), "8");
  EXPECT_EQ(pf(p, "emin"), "0.3");
}

TEST_F(ParFile, LinesAndValuesOfAnyLength) {
  const std::string big(30000, 'x');
  const std::string name(400, 'n');
  const std::string p = dir_.write("long.par", "a = " + big + "\n" + name + " = 1\nb = {" + big +
                                                   "\n" + big + "}\nc = 2\n");
  EXPECT_EQ(pf(p, "a"), big);
  EXPECT_EQ(pf(p, name), "1");
  EXPECT_EQ(pf(p, "b"), big + "\n" + big);
  // A long line is one line: nothing of it is read as a line of its own.
  const std::string ys(9995, 'y');
  const std::string q = dir_.write("tail.par", "a = " + ys + "c=3\n");
  EXPECT_EQ(pf(q, "c"), "undefined");
  EXPECT_EQ(pf(q, "a"), ys + "c=3");
}

// A line longer than the bound stops the load with a message naming the file
// and the line, whether or not the line is ended; a line at the bound is read.
TEST_F(ParFile, LineBeyondTheBoundStopsNamingTheFile) {
  const std::size_t bound = params::kMaxParFileLine;
  ASSERT_EQ(bound, 1048576u);
  const std::string at_bound = "a = " + std::string(bound - 4, 'x');
  const std::string ok = dir_.write("ok.par", "b = 1\n" + at_bound + "\nc = 3\n");
  EXPECT_EQ(pf(ok, "a"), std::string(bound - 4, 'x'));
  EXPECT_EQ(pf(ok, "c"), "3");
  struct Over {
    const char* name;
    std::string text;
    int line;
  } cases[] = {
      {"ended", "b = 1\n" + at_bound + "y\nc = 3\n", 2},
      {"unended", "b = 1\nc = 2\n" + at_bound + "y", 3},
      {"no line end at all", std::string(3 * bound, '\0'), 1},
      {"inside a braced value", "v = {\n" + at_bound + "yy}\n", 2},
  };
  for (const Over& c : cases) {
    testkit::reset_all_state();
    const std::string p = dir_.write(std::string("over-") + c.name + ".par", c.text);
    const testkit::Captured r = testkit::capture([&] { params::get_pf_par_(p, "c"); });
    EXPECT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "\nERROR: parameter file " + p + ": line " + std::to_string(c.line) +
                         " is longer than 1048576 characters\n")
        << c.name;
    // Nothing of the file stays cached, so nothing half read can serve a lookup.
    EXPECT_EQ(params::detail::cached_file_count(), 0u) << c.name;
  }
}

// A chain of includes: file i includes file i + 1; the last one defines
// deepest. Returns the first file's path.
std::string include_chain(const testkit::TempDir& dir, int files, const std::string& tag) {
  for (int i = files - 1; i >= 0; --i) {
    const std::string next = dir.file(tag + std::to_string(i + 1) + ".par");
    dir.write(tag + std::to_string(i) + ".par",
              i == files - 1 ? "deepest = " + std::to_string(i) + "\n"
                             : "level" + std::to_string(i) + " = " + std::to_string(i) +
                                   "\n@include{" + next + "}\n");
  }
  return dir.file(tag + "0.par");
}

TEST_F(ParFile, IncludesNestUpToTheBoundAndStopBeyondIt) {
  const int bound = params::kMaxParFileNesting;
  ASSERT_EQ(bound, 64);
  // As many files parsed at once as the bound allows: all of them read.
  const std::string top = include_chain(dir_, bound, "in");
  EXPECT_EQ(pf(top, "deepest"), std::to_string(bound - 1));
  EXPECT_EQ(pf(top, "level1"), "1");
  // One more: the load stops at the include that would go beyond the bound.
  testkit::reset_all_state();
  const std::string over = include_chain(dir_, bound + 1, "over");
  const testkit::Captured r = testkit::capture([&] { params::get_pf_par_(over, "deepest"); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: parameter file " + dir_.file("over" + std::to_string(bound) + ".par") +
                       " is included more than 64 deep (from " +
                       dir_.file("over" + std::to_string(bound - 1) + ".par") + ")\n");
  EXPECT_EQ(params::detail::cached_file_count(), 0u);
}

// Every parameter file that a lookup reads is recorded as an input of the
// run, so that no output of the run can replace it: "@" files, the file that
// MY_READPAR_FILE names, the file of get_pf_par_, and the files that each of
// them includes, at any depth.
TEST_F(ParFile, EveryParameterFileReadIsAnInputOfTheRun) {
  auto recorded = [](const std::string& path) {
    const std::optional<util::FileIdentity> id = util::identity_of(path);
    if (!id) return false;
    for (const util::RunInput& in : util::run_files().inputs)
      if (in.id == *id) return true;
    return false;
  };
  struct Way {
    const char* name;
    std::function<void(const std::string& file)> read;
  } ways[] = {
      {"@ word", [&](const std::string& f) {
         command_line({"@" + f});
         lookup("none");
       }},
      {"MY_READPAR_FILE", [&](const std::string& f) {
         set_env("MY_READPAR_FILE", f);
         command_line({});
         lookup("none");
       }},
      {"get_pf_par_", [&](const std::string& f) { pf(f, "none"); }},
  };
  int n = 0;
  for (const Way& w : ways) {
    const std::string tag = "w" + std::to_string(n++);
    // The top file includes a file through an expanded path, which includes
    // another.
    const std::string deep = dir_.write(tag + "-deep.par", "d = 1\n");
    const std::string mid = dir_.write(tag + "-mid.par", "@include{" + deep + "}\n");
    const std::string top =
        dir_.write(tag + "-top.par", "@include{$INCLUDE_DIR_FOR_TEST/" + tag + "-mid.par}\n");
    set_env("INCLUDE_DIR_FOR_TEST", dir_.path());
    testkit::reset_all_state();
    w.read(top);
    EXPECT_TRUE(recorded(top)) << w.name;
    EXPECT_TRUE(recorded(mid)) << w.name;
    EXPECT_TRUE(recorded(deep)) << w.name;
    unset_env("MY_READPAR_FILE");
  }
}

TEST_F(ParFile, MissingFileIsReportedAtEveryLookup) {
  const std::string p = dir_.file("absent.par");
  const std::string msg = "Cannot read parameter file " + p + ": No such file or directory\n";
  for (int i = 0; i < 3; ++i) {
    std::string err;
    EXPECT_EQ(pf(p, "a", &err), "undefined");
    EXPECT_EQ(err, msg);
  }
  EXPECT_EQ(params::detail::cached_file_count(), 0u);
  // A long path is reported whole.
  const std::string longp = dir_.path() + "/" + std::string(250, 'p');
  std::string err;
  EXPECT_EQ(pf(longp, "a", &err), "undefined");
  EXPECT_EQ(err, "Cannot read parameter file " + longp + ": No such file or directory\n");
}

// A path that opens but cannot be read (a folder) is reported like a file
// that cannot be opened, at every lookup; an include of one is skipped and
// the rest of the including file is read.
TEST_F(ParFile, FolderIsReportedAsUnreadable) {
  const std::string folder = dir_.path() + "/sub";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string msg = "Cannot read parameter file " + folder + ": Is a directory\n";
  for (int i = 0; i < 2; ++i) {
    std::string err;
    EXPECT_EQ(pf(folder, "a", &err), "undefined");
    EXPECT_EQ(err, msg);
  }
  EXPECT_EQ(params::detail::cached_file_count(), 0u);
  const std::string a = dir_.write("a.par", "x = 1\n@include{" + folder + "}\ny = 2\n");
  std::string err;
  EXPECT_EQ(pf(a, "y", &err), "2");
  EXPECT_EQ(err, msg);
  EXPECT_EQ(pf(a, "x"), "1");
}

TEST_F(ParFile, UnreadableFileIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "root can read any file";
  const std::string p = dir_.write("locked.par", "a = 1\n");
  ::chmod(p.c_str(), 0);
  std::string err;
  EXPECT_EQ(pf(p, "a", &err), "undefined");
  EXPECT_EQ(err, "Cannot read parameter file " + p + ": Permission denied\n");
}

TEST_F(ParFile, FileWhoseStatusIsTakenButWhichCannotBeOpened) {
  // A write-only kernel setting refuses reading even to root, so the open
  // failure (after a successful status call) is seen in every environment
  // that has it.
  const std::string p = "/proc/sys/vm/compact_memory";
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || ::access(p.c_str(), R_OK) == 0)
    GTEST_SKIP() << p << " is absent or readable here";
  for (int i = 0; i < 2; ++i) {
    std::string err;
    EXPECT_EQ(pf(p, "a", &err), "undefined");
    EXPECT_EQ(err, "Cannot read parameter file " + p + ": Permission denied\n");
  }
  EXPECT_EQ(params::detail::cached_file_count(), 0u);
}

TEST_F(ParFile, ReloadedOnlyWhenTheChangeTimeAdvances) {
  const std::string p = dir_.write("r.par", "a = 1\n");
  EXPECT_EQ(pf(p, "a"), "1");
  // The snapshot claims a later change time than the file will have: kept.
  ASSERT_TRUE(params::detail::shift_cached_ctime(p, 100));
  dir_.write("r.par", "a = 2\n");
  EXPECT_EQ(pf(p, "a"), "1");
  // The snapshot is older than the file: parsed again.
  ASSERT_TRUE(params::detail::shift_cached_ctime(p, -200));
  EXPECT_EQ(pf(p, "a"), "2");
  EXPECT_EQ(params::detail::cached_file_count(), 1u);
}

TEST_F(ParFile, ChangeTimeWithinTheSameSecondKeepsTheCache) {
  const std::string p = dir_.write("s.par", "a = 1\n");
  EXPECT_EQ(pf(p, "a"), "1");
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // Same whole second as the snapshot: not later, so not reloaded.
  ASSERT_TRUE(params::detail::shift_cached_ctime(p, 0));
  dir_.write("s.par", "a = 2\n");
  struct stat st2;
  ASSERT_EQ(::stat(p.c_str(), &st2), 0);
  ASSERT_TRUE(params::detail::shift_cached_ctime(p, st2.st_ctime - st.st_ctime));
  EXPECT_EQ(pf(p, "a"), "1");
}

TEST_F(ParFile, LinksShareOneCacheEntry) {
  const std::string p = dir_.write("orig.par", "a = 1\n");
  const std::string hard = dir_.file("hard.par");
  const std::string soft = dir_.file("soft.par");
  ASSERT_EQ(::link(p.c_str(), hard.c_str()), 0);
  ASSERT_EQ(::symlink(p.c_str(), soft.c_str()), 0);
  EXPECT_EQ(pf(p, "a"), "1");
  ASSERT_TRUE(params::detail::shift_cached_ctime(p, 100));
  dir_.write("orig.par", "a = 2\n");
  EXPECT_EQ(pf(hard, "a"), "1");
  EXPECT_EQ(pf(soft, "a"), "1");
  EXPECT_EQ(params::detail::cached_file_count(), 1u);
}

TEST_F(ParFile, CacheKeyIncludesTheDevice) {
  const std::string p = dir_.write("dev.par", "a = real\n");
  // A cached file on another device with the same inode number.
  ASSERT_TRUE(params::detail::cache_foreign_device_twin(p, "a", "from another device"));
  EXPECT_EQ(pf(p, "a"), "real");
  EXPECT_EQ(params::detail::cached_file_count(), 2u);
}

TEST_F(ParFile, ValuesAreExpandedAtEachLookup) {
  const std::string p = dir_.write("e.par", "x = $PARAMS_TEST_VALUE/y\nraw = '$$NOT_SET_ANYWHERE'\n");
  set_env("PARAMS_TEST_VALUE", "one");
  EXPECT_EQ(pf(p, "x"), "one/y");
  set_env("PARAMS_TEST_VALUE", "two");
  EXPECT_EQ(pf(p, "x"), "two/y");
  EXPECT_EQ(pf(p, "raw"), "undefined");
  params::rp_set_expand_vars_(false);
  EXPECT_EQ(pf(p, "x"), "$PARAMS_TEST_VALUE/y");
}

TEST_F(ParFile, FileValueSeenThroughTheLookupIsExpandedTwice) {
  const std::string p = dir_.write("twice.par", "x = $PARAMS_TEST_REF\n");
  // The file lookup inserts ${second} (inserted text is not scanned again);
  // the lookup's own pass then expands that.
  set_env("PARAMS_TEST_REF", "${second}");
  command_line({"@" + p, "second=done"});
  EXPECT_EQ(lookup("x"), "done");
  EXPECT_EQ(pf(p, "x"), "${second}");
}

// ---- includes ----

TEST_F(ParFile, IncludedEntriesFoundFromEveryIncluderAndOnTheirOwn) {
  const std::string inc = dir_.write("inc.par", "c = 3\n");
  const std::string a = dir_.write("a.par", "@include{" + inc + "}\n");
  const std::string b = dir_.write("b.par", "@include{" + inc + "}\n");
  EXPECT_EQ(pf(a, "c"), "3");
  EXPECT_EQ(pf(b, "c"), "3");
  EXPECT_EQ(pf(inc, "c"), "3");
}

TEST_F(ParFile, IncludeOfAFileCachedBeforeStillAddsItsEntries) {
  const std::string inc = dir_.write("inc.par", "c = 3\n");
  const std::string a = dir_.write("a.par", "@include{" + inc + "}\n");
  EXPECT_EQ(pf(inc, "c"), "3");
  EXPECT_EQ(pf(a, "c"), "3");
}

TEST_F(ParFile, IncludeOrderAndNesting) {
  const std::string inc = dir_.write("inc.par", "c = 3\nd = 4\n@include{" + dir_.file("deep.par") + "}\n");
  dir_.write("deep.par", "e = 5\nc = deep\n");
  const std::string before = dir_.write("before.par", "c = 1\n@include{" + inc + "}\n");
  const std::string after = dir_.write("after.par", "@include{" + inc + "}\nc = 1\nd = 2\n");
  EXPECT_EQ(pf(before, "c"), "1");
  EXPECT_EQ(pf(before, "d"), "4");
  EXPECT_EQ(pf(before, "e"), "5");
  EXPECT_EQ(pf(after, "c"), "3");
  EXPECT_EQ(pf(after, "d"), "4");
  EXPECT_EQ(pf(after, "E"), "5");
}

TEST_F(ParFile, IncludeCycleIsReportedOnceAndNotFollowed) {
  const std::string a = dir_.file("a.par");
  const std::string b = dir_.file("b.par");
  dir_.write("a.par", "x = 1\n@include{" + b + "}\nlast_a = 9\n");
  dir_.write("b.par", "y = 2\n@include{" + a + "}\n");
  std::string err;
  EXPECT_EQ(pf(a, "y", &err), "2");
  EXPECT_EQ(err, "Parameter file " + a +
                     " is included again while it is being read (include cycle); the include is ignored\n");
  EXPECT_EQ(pf(a, "x"), "1");
  EXPECT_EQ(pf(a, "last_a"), "9");
  EXPECT_EQ(pf(a, "none"), "undefined");
  EXPECT_EQ(pf(b, "x"), "1");
  EXPECT_EQ(pf(b, "none"), "undefined");

  const std::string self = dir_.file("self.par");
  dir_.write("self.par", "s = 1\n@include{" + self + "}\nt = 2\n");
  EXPECT_EQ(pf(self, "t", &err), "2");
  EXPECT_EQ(err, "Parameter file " + self +
                     " is included again while it is being read (include cycle); the include is ignored\n");
  EXPECT_EQ(pf(self, "none"), "undefined");
}

TEST_F(ParFile, IncludePathIsExpandedWhenTheSwitchIsOn) {
  dir_.write("inc.par", "c = 3\n");
  const std::string a = dir_.write("a.par", "@include{$incdir/inc.par}\n");
  command_line({"incdir=" + dir_.path()});
  params::ini_readpar_();
  EXPECT_EQ(pf(a, "c"), "3");
}

// An include that cannot be read is reported on standard error, and the rest of the
// including file is read. "<dir>" in a text stands for the test's directory, which holds
// inc.par; incdir names that directory on the command line of the cases that set it,
// with expansion switched off.
struct IncludeProblem {
  const char* name;
  std::string text;
  bool incdir_unexpanded;
  const char* key;
  const char* want;
  std::string err;
  bool reported_once;  // a second lookup, from the cache, reports nothing
};

void PrintTo(const IncludeProblem& c, std::ostream* os) { *os << c.name; }

class IncludeProblemTest : public ParFile, public ::testing::WithParamInterface<IncludeProblem> {
 protected:
  std::string in_dir(std::string s) {
    for (std::size_t p; (p = s.find("<dir>")) != std::string::npos;) s.replace(p, 5, dir_.path());
    return s;
  }
};

TEST_P(IncludeProblemTest, ReportedAndTheRestRead) {
  const IncludeProblem& c = GetParam();
  dir_.write("inc.par", "c = 3\n");
  const std::string a = dir_.write("a.par", in_dir(c.text));
  if (c.incdir_unexpanded) {
    command_line({"incdir=" + dir_.path()});
    params::ini_readpar_();
    params::rp_set_expand_vars_(false);
  }
  std::string err;
  EXPECT_EQ(pf(a, c.key, &err), c.want);
  EXPECT_EQ(err, in_dir(c.err));
  if (c.reported_once) {
    EXPECT_EQ(pf(a, c.key), c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ParFile, IncludeProblemTest,
    ::testing::Values(
        IncludeProblem{"PathNotExpandedWhenTheSwitchIsOff", "@include{$incdir/inc.par}\n", true,
                       "c", "undefined",
                       "Cannot read parameter file $incdir/inc.par: No such file or directory\n",
                       false},
        IncludeProblem{"PathEndsAtTheFirstClosingBrace", "@include{${incdir}/inc.par}\nb = 1\n",
                       true, "b", "1",
                       "Cannot read parameter file ${incdir: No such file or directory\n", false},
        IncludeProblem{"UnclosedIncludeKeepsTheLineEndInThePath", "@include{nowhere.par\nb = 1\n",
                       false, "b", "1",
                       "Cannot read parameter file nowhere.par\n: No such file or directory\n",
                       false},
        IncludeProblem{"MissingIncludeIsReportedAndTheRestRead",
                       "@include{<dir>/gone.par}\nb = 2\n", false, "b", "2",
                       "Cannot read parameter file <dir>/gone.par: No such file or directory\n",
                       true}),
    [](const ::testing::TestParamInfo<IncludeProblem>& i) { return std::string(i.param.name); });

TEST_F(ParFile, IncludeIgnoredInsideAGroup) {
  const std::string inc = dir_.write("inc.par", "c = 3\n");
  const std::string a = dir_.write("a.par", "@Data{ g,\n@include{" + inc + "}\n}\n");
  EXPECT_EQ(pf(a, "c"), "undefined");
  EXPECT_EQ(pf(a, "g.c"), "undefined");
}

TEST_F(ParFile, EachFileIsParsedInItsOwnState) {
  // The included file ends inside a group and inside a braced value; the
  // including file goes on outside both.
  const std::string g = dir_.write("g.par", "@Data{ grp,\n x = 1\n");
  const std::string br = dir_.write("br.par", "v = {open\n");
  const std::string a =
      dir_.write("a.par", "@include{" + g + "}\nafter = 1\n@include{" + br + "}\nlater = 2\n");
  EXPECT_EQ(pf(a, "after"), "1");
  EXPECT_EQ(pf(a, "grp.after"), "undefined");
  EXPECT_EQ(pf(a, "grp.x"), "1");
  EXPECT_EQ(pf(a, "later"), "2");
  EXPECT_EQ(pf(a, "v"), "undefined");
}

TEST_F(ParFile, ReloadOfTheIncluderReadsItsIncludesAgain) {
  const std::string inc = dir_.write("inc.par", "c = 3\n");
  const std::string other = dir_.write("other.par", "c = other\n");
  const std::string a = dir_.write("a.par", "@include{" + inc + "}\n");
  EXPECT_EQ(pf(a, "c"), "3");
  dir_.write("a.par", "@include{" + other + "}\n");
  ASSERT_TRUE(params::detail::shift_cached_ctime(a, -100));
  EXPECT_EQ(pf(a, "c"), "other");
}

TEST_F(ParFile, GetPfParUsesSignificantTexts) {
  const std::string p = dir_.write("t.par", "a = 1\n");
  EXPECT_EQ(pf(p + "   ", "a   "), "1");
  EXPECT_EQ(pf(p, "b"), "undefined");
}

}  // namespace
