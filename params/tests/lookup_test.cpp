// The lookup by name: the word forms of the command line, the case rule,
// "@" files, the environment-named file and the registered defaults.
#include "params/tests/params_fixture.h"
#include "testing/testkit.h"

using params_test::ParamsTest;

namespace {

// The words leave out the program name, which command_line puts in front as word 0. A want of
// "undefined" means the lookup finds no value.
struct WordCase {
  std::vector<std::string> words;
  // A leading "^" asks for the exact case: "A=Value" answers to "a" and "^A" but not to "^a".
  std::string name;
  std::string want;
};

class Lookup : public ParamsTest {};

TEST_F(Lookup, WordForms) {
  // The first word that matches wins, so "a=1", "a=2" gives 1. A word ending in "=" takes the next
  // word as its value whatever that looks like: in "x=", "a=3" the second word belongs to x and a
  // stays undefined. After "-x" a word of the form "a=3" is not taken, so there a is 3.
  const WordCase cases[] = {
      {{"b=2", "a=1"}, "a", "1"},
      {{"a=1", "a=2"}, "a", "1"},
      {{"A=Value"}, "a", "Value"},
      {{"A=Value"}, "^a", "undefined"},
      {{"A=Value"}, "^A", "Value"},
      {{"a=1"}, "^a", "1"},
      {{"a=1"}, "A", "1"},
      {{"a", "=", "5"}, "a", "5"},
      {{"a", "=5"}, "a", "5"},
      {{"a=", "5"}, "a", "5"},
      {{"-a", "5"}, "a", "5"},
      {{"-A", "5"}, "a", "5"},
      {{"a=x=y"}, "a", "x=y"},
      {{"a"}, "a", "undefined"},
      {{"a", "b"}, "a", "undefined"},
      {{"a", "b"}, "b", "undefined"},
      // The word after a bare name is examined as a word of its own.
      {{"a", "b=3"}, "b", "3"},
      {{"a", "-b", "4"}, "b", "4"},
      {{"x=", "a=3"}, "a", "undefined"},
      {{"x", "=", "a=3"}, "a", "undefined"},
      {{"x", "=a=3"}, "a", "undefined"},
      {{"-x", "a=3"}, "a", "3"},
      {{"a="}, "a", ""},
      {{"-a"}, "a", ""},
      {{"a", "="}, "a", ""},
      {{"a=undefined", "a=3"}, "a", "undefined"},
      {{"aa=1", "a=2"}, "a", "2"},
      {{"-aa", "1", "a=2"}, "a", "2"},
      {{}, "a", "undefined"},
  };
  for (const WordCase& c : cases) {
    // This also resets the library; without that the table filled for the previous case would stay
    // in use, as it is filled only once.
    command_line(c.words);
    std::string shown;
    for (const std::string& w : c.words) shown += "'" + w + "' ";
    // With no error pointer, lookup also fails the test if anything was written to standard error.
    EXPECT_EQ(lookup(c.name), c.want) << shown << "-> " << c.name;
  }
}

TEST_F(Lookup, DefinedMarker) {
  EXPECT_FALSE(params::defined_("undefined"));
  EXPECT_FALSE(params::defined_("undefined     "));
  EXPECT_TRUE(params::defined_("UNDEFINED"));
  EXPECT_TRUE(params::defined_(""));
  EXPECT_TRUE(params::defined_(" undefined"));
  EXPECT_FALSE(params::defined("undefined"));
  // The form without the underscore compares the text as it stands, so a trailing blank makes it
  // differ from the marker; defined_ drops trailing blanks first.
  EXPECT_TRUE(params::defined("undefined "));
  EXPECT_TRUE(params::defined(""));
  command_line({"a="});
  EXPECT_TRUE(params::defined_(lookup("a")));
  command_line({"-a"});
  EXPECT_TRUE(params::defined_(lookup("a")));
}

TEST_F(Lookup, TrailingBlanksOfWordsAndNames) {
  command_line({"a=1   ", "b=   "});
  EXPECT_EQ(lookup("a   "), "1");
  EXPECT_EQ(lookup("b"), "");
}

TEST_F(Lookup, WordsOfAnyLength) {
  const std::string name(300, 'n');
  const std::string value(5000, 'v');
  command_line({name + "=" + value});
  EXPECT_EQ(lookup(name), value);
}

// The file is searched at the position of its "@" word: with a = 1 in the file, "@p1", "a=2" gives
// 1 and "a=2", "@p1" gives 2.
TEST_F(Lookup, AtFileComesInItsPlace) {
  testkit::TempDir d;
  const std::string p1 = d.write("p1", "a = 1\n");
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"@" + p1, "a=2"}, "1"},
      {{"a=2", "@" + p1}, "2"},
      {{"b=2", "@" + p1}, "1"},
  };
  for (const Case& c : cases) {
    command_line(c.words);
    EXPECT_EQ(lookup("a"), c.want) << c.words[0];
  }
  // A file that lacks the name lets the word itself be examined.
  command_line({"@" + p1, "b=5"});
  EXPECT_EQ(lookup("b"), "5");
}

TEST_F(Lookup, UnreadableAtFileIsReportedByEveryScanThatReachesIt) {
  command_line({"@/nonexistent/missing", "a=2"});
  const std::string msg = "Cannot read parameter file /nonexistent/missing: No such file or directory\n";
  std::string err;
  // The first lookup also resolves the expansion switch: two more scans.
  EXPECT_EQ(lookup("a", &err), "2");
  EXPECT_EQ(err, msg + msg + msg);
  // The expansion switch is settled by now, so only the scan for b itself reports. Each call
  // overwrites err, so earlier messages do not add up here.
  EXPECT_EQ(lookup("b", &err), "undefined");
  EXPECT_EQ(err, msg);
  EXPECT_EQ(lookup("a", &err), "2");
  EXPECT_EQ(err, msg);
}

// The entry looked for is the last part of the program path, a dot and the name: "/path/quiltgen2"
// and "bin" give "quiltgen2.bin", hence 4. A word rp_exec_name replaces the program path and is
// cut the same way, so "/other/quiltgen" leads to "quiltgen.bin" and 8. A word "bin=undefined"
// ends the scan of the words but still lets the file answer.
TEST_F(Lookup, EnvironmentFileUnderTheProgramKey) {
  testkit::TempDir d;
  const std::string env = d.write("env.par", "quiltgen2.bin = 4\nquiltgen.bin = 8\nprog.a = 7\n");
  set_env("MY_READPAR_FILE", env);
  struct Case {
    std::string program;
    std::vector<std::string> words;
    std::string name;
    std::string want;
  } cases[] = {
      {"/path/quiltgen2", {}, "bin", "4"},
      {"/path/quiltgen2", {}, "BIN", "4"},
      {"quiltgen2", {}, "bin", "4"},
      {"/path/quiltgen2", {"rp_exec_name=quiltgen"}, "bin", "8"},
      {"/path/quiltgen2", {"RP_EXEC_NAME=/other/quiltgen"}, "bin", "8"},
      {"/path/quiltgen2", {"bin=2"}, "bin", "2"},
      {"/path/quiltgen2", {"bin=undefined"}, "bin", "4"},
      {"prog", {"a=undefined"}, "a", "7"},
      // The key keeps the "^", which no entry name holds.
      {"/path/quiltgen2", {}, "^bin", "undefined"},
      {"/path/other", {}, "bin", "undefined"},
  };
  for (const Case& c : cases) {
    command_line(c.words, c.program);
    EXPECT_EQ(lookup(c.name), c.want) << c.program << " " << c.name;
  }
}

// The lookup takes rp_exec_name from the "@" file, expands ${which} to quiltgen from the command
// line, and so reads "quiltgen.bin". Unexpanded, or with the real program name, no entry would
// match.
TEST_F(Lookup, ProgramNameFromAnAtFileIsExpanded) {
  testkit::TempDir d;
  const std::string env = d.write("env.par", "quiltgen.bin = 8\n");
  const std::string names = d.write("names.par", "rp_exec_name = ${which}\n");
  set_env("MY_READPAR_FILE", env);
  command_line({"@" + names, "which=quiltgen"}, "/path/quiltgen2");
  EXPECT_EQ(lookup("bin"), "8");
}

TEST_F(Lookup, RegisteredProgramName) {
  testkit::TempDir d;
  // Both keys are present with different values, so the result tells which program name was used:
  // 4 for quiltgen2, 8 for quiltgen.
  const std::string env = d.write("env.par", "quiltgen2.bin = 4\nquiltgen.bin = 8\n");
  set_env("MY_READPAR_FILE", env);
  command_line({}, "/path/quiltgen2");
  params::set_default_par_("rp_exec_name", "quiltgen");
  EXPECT_EQ(lookup("bin"), "8");
  // Registering the program name registers no default.
  EXPECT_EQ(lookup("rp_exec_name"), "undefined");
  // A word still beats the registered name.
  command_line({"rp_exec_name=quiltgen2"}, "/path/quiltgen2");
  // Registered again because command_line has reset the library and dropped the earlier
  // registration.
  params::set_default_par_("rp_exec_name", "quiltgen");
  EXPECT_EQ(lookup("bin"), "4");
  // Only the exact lower-case name sets the program name.
  command_line({}, "/path/quiltgen2");
  params::set_default_par_("RP_EXEC_NAME", "quiltgen");
  EXPECT_EQ(lookup("bin"), "4");
  // The upper-case spelling was stored as an ordinary default, which a lookup ignoring case finds.
  EXPECT_EQ(lookup("rp_exec_name"), "quiltgen");
}

TEST_F(Lookup, EmptyEnvironmentFileNameIsTriedAndReported) {
  set_env("MY_READPAR_FILE", "");
  command_line({"a=1"});
  std::string err;
  // The word a=1 answers before the environment file is needed, so this lookup adds no message of
  // its own.
  EXPECT_EQ(lookup("a", &err), "1");
  const std::string msg = "Cannot read parameter file : No such file or directory\n";
  EXPECT_EQ(err, msg + msg);  // the switch's two lookups of rp_expand_vars
  EXPECT_EQ(lookup("b", &err), "undefined");
  EXPECT_EQ(err, msg);
}

// The sources are asked in the order words, environment file, defaults: c is found as a word, e in
// the file as "prog.e", and a only among the defaults.
TEST_F(Lookup, Defaults) {
  testkit::TempDir d;
  set_env("MY_READPAR_FILE", d.write("env.par", "prog.e = fromfile\n"));
  command_line({"c=word"});
  params::set_default_par_("a", "first");
  params::set_default_par_value("b", "only");
  // Differs from "a" only in case, and the later registration is the one that counts.
  params::set_default_par_("A", "second");
  params::set_default_par_("c", "default");
  params::set_default_par_("e", "default");
  params::set_default_par_("Mixed", "m");
  params::set_default_par_("pad   ", "val   ");
  EXPECT_EQ(lookup("a"), "second");
  EXPECT_EQ(lookup("b"), "only");
  EXPECT_EQ(lookup("c"), "word");
  EXPECT_EQ(lookup("e"), "fromfile");
  EXPECT_EQ(lookup("mixed"), "m");
  EXPECT_EQ(lookup("^mixed"), "undefined");
  // With "^" a default must be asked for in the spelling it was registered under.
  EXPECT_EQ(lookup("^Mixed"), "m");
  EXPECT_EQ(lookup("pad"), "val");
  EXPECT_EQ(lookup("z"), "undefined");
  // A default holding "undefined" leaves the parameter absent.
  params::set_default_par_("u", "undefined");
  EXPECT_FALSE(params::defined_(lookup("u")));
}

TEST_F(Lookup, DefaultsTableIsBounded) {
  command_line({});
  // Fills the table to exactly its limit with distinct names; these registrations must all succeed
  // for the next one to be the first refused.
  for (int i = 0; i < params::kMaxDefaults; ++i) params::set_default_par_value("d" + std::to_string(i), "v");
  // The refusal ends the program, so the call runs under run_captured, which turns the exit into a
  // status and keeps the message.
  const params_test::Outcome o = params_test::run_captured([] { params::set_default_par_("one_more", "v"); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: too many default parameters (at most 1024), registering one_more\n");
}

TEST_F(Lookup, PlainEntryDoesNotFillTheTable) {
  command_line({"a=1"});
  // The process arguments are set, but get_command_line_par does not load them into the table
  // itself; ini_readpar_ does, and so does the lookup through get_cl_par_.
  EXPECT_EQ(params::get_command_line_par("a"), "undefined");
  params::ini_readpar_();
  EXPECT_EQ(params::get_command_line_par("a"), "1");
  // Filled once: later changes of the process arguments are not seen.
  util::set_process_arguments({"prog", "a=2"});
  params::ini_readpar_();
  EXPECT_EQ(params::get_command_line_par("a"), "1");
  EXPECT_EQ(lookup("a"), "1");
}

TEST_F(Lookup, BeforeTheTableIsFilledWordZeroIsEmpty) {
  util::set_process_arguments({"prog", "a=1"});
  EXPECT_EQ(params::get_command_line_par("a"), "undefined");
  params::set_default_par_("x", "${ARGV[0]}");
  EXPECT_EQ(params::get_command_line_par("x"), "undefined");
}

// get_file_par expands even with rp_expand_vars=no, so ${dir}/qe.fits becomes /cal/qe.fits, and
// then puts the switch back: the plain lookup returns the text unexpanded.
TEST_F(Lookup, FileParameterIsExpandedWithTheSwitchRestored) {
  command_line({"rp_expand_vars=no", "dir=/cal", "qe=${dir}/qe.fits"});
  EXPECT_EQ(params::get_file_par("qe"), "/cal/qe.fits");
  EXPECT_FALSE(params::rp_q_expand_vars_());
  EXPECT_EQ(lookup("qe"), "${dir}/qe.fits");
  {
    // Expansion is on for the lifetime of this object, and its destructor brings back the earlier
    // state; the inner braces set where that happens.
    params::ExpansionOn on;
    EXPECT_TRUE(params::rp_q_expand_vars_());
  }
  EXPECT_FALSE(params::rp_q_expand_vars_());
}

// No lookup comes before get_file_par here, so it has to load the words itself to find qe and dir.
// The "no" from the command line must still hold afterwards, and the second lookup checks that.
TEST_F(Lookup, FileParameterAsTheFirstLookupSeesTheCommandLine) {
  command_line({"rp_expand_vars=no", "dir=/cal", "qe=${dir}/qe.fits"});
  EXPECT_EQ(params::get_file_par("qe"), "/cal/qe.fits");
  EXPECT_EQ(lookup("qe"), "${dir}/qe.fits");
}

}  // namespace
