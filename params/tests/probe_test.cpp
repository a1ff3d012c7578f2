// The library as a program sees it: the test-only probe program performs the
// lookups that PARAMPROBE lists, and these tests check its standard output,
// standard error (byte for byte) and exit status.
#include <unistd.h>

#include "testing/testkit.h"

namespace {

// Serves both as the default word 0 of each run and as the target of the link made in
// EnvironmentNamedFileAndProgramName.
const std::string kProbe = testkit::program_path("testing/paramprobe/paramprobe");

// Ends every operation with a newline, the last one too: {"cl:a", "cl:b"} becomes "cl:a\ncl:b\n",
// and an empty list becomes an empty string.
std::string join(const std::vector<std::string>& ops) {
  std::string s;
  for (const std::string& op : ops) s += op + "\n";
  return s;
}

// The tables fill this aggregate by position, so the order of the fields is part of every test. A
// case that needs only cwd must still spell out env, stdin_text and program before it.
struct Probe {
  std::vector<std::string> ops;
  std::vector<std::string> words;  // after the program name
  // An entry of nullopt stands for an unset variable, which is not the same as one set to an empty
  // string: an empty MY_READPAR_FILE still counts as naming a file.
  std::map<std::string, std::optional<std::string>> env = {};
  std::string stdin_text = "";
  std::string program = kProbe;    // word 0 (a path to the probe or to a link to it)
  std::string cwd = "";
};

// Starts the probe in a process of its own. The case's environment is copied first and PARAMPROBE
// is set after it, so the operations always come from ops.
testkit::RunResult run(const Probe& p) {
  testkit::RunOptions o;
  o.env = p.env;
  o.env["PARAMPROBE"] = join(p.ops);
  // These two variables change what a lookup finds, so they are unset unless the case lists them;
  // otherwise a value in the tester's own shell would alter the expected output. The test is on
  // the key, so a case may also list one with nullopt.
  if (!o.env.count("MY_READPAR_FILE")) o.env["MY_READPAR_FILE"] = std::nullopt;
  if (!o.env.count("RP_EXPAND_VARS")) o.env["RP_EXPAND_VARS"] = std::nullopt;
  o.stdin_text = p.stdin_text;
  o.cwd = p.cwd;
  // The program path becomes word 0, so p.words start at word 1, as they would for a command typed
  // in a shell.
  std::vector<std::string> argv = {p.program};
  argv.insert(argv.end(), p.words.begin(), p.words.end());
  return testkit::run(argv, o);
}

// Both streams are compared whole, so out and err must hold every byte, including prompts, blanks
// and final newlines. The label in what serves only to name the case in a failure.
struct Case {
  std::string what;
  Probe probe;
  int status;
  std::string out;
  std::string err;
};

// Uses EXPECT and not ASSERT, so one wrong stream does not hide the other two results and the
// loops go on to their later cases.
void check(const Case& c) {
  const testkit::RunResult r = run(c.probe);
  EXPECT_EQ(r.status, c.status) << c.what;
  EXPECT_EQ(r.out, c.out) << c.what;
  EXPECT_EQ(r.err, c.err) << c.what;
}

// Builds the two-line complaint about a value that cannot be read. The leading blank and the one
// before the last newline are part of the text: name n, value 12.0 and "an integer" give " Bad
// value of parameter n: 12.0\n  (attempt to read as an integer) \n".
std::string bad(const std::string& name, const std::string& value, const std::string& attempt) {
  return " Bad value of parameter " + name + ": " + value + "\n  (attempt to read as " + attempt + ") \n";
}

// Operations starting with pvd carry a default as their last part and those starting with pv do
// not. The default replaces an absent parameter or a value without a first item (",7" or "/"), but
// not an empty or unreadable value, which stops the program with status 1.
TEST(Probe, AccessorMessagesAndStatuses) {
  // Only the first item is read, so "12 junk" gives 12, while 2147483648 is one more than a 32-bit
  // int can hold. The wording for doubles differs on purpose between the accessors: "double
  // precision" with a default, "a double precision" without. The row with cl:a before a failing
  // pv:e:x shows that output printed before the stop still arrives.
  const Case cases[] = {
      {"integer", {{"pvd:j:n:5"}, {"n=12"}}, 0, "[12]\n", ""},
      {"integer junk", {{"pvd:j:n:5"}, {"n=12 junk"}}, 0, "[12]\n", ""},
      {"integer absent", {{"pvd:j:n:5"}, {}}, 0, "[5]\n", ""},
      {"integer 12.0", {{"pvd:j:n:5"}, {"n=12.0"}}, 1, "", bad("n", "12.0", "an integer")},
      {"integer empty", {{"pvd:j:n:5"}, {"n="}}, 1, "", bad("n", "", "an integer")},
      {"integer overflow", {{"pvd:j:n:5"}, {"n=2147483648"}}, 1, "", bad("n", "2147483648", "an integer")},
      {"required overflow", {{"pv:j:n"}, {"n=-99999999999"}}, 1, "", bad("n", "-99999999999", "an integer")},
      {"no item, default", {{"pvd:j:n:5"}, {"n=,7"}}, 0, "[5]\n", ""},
      {"slash, default", {{"pvd:e:x:2.5"}, {"x=/"}}, 0, "[2.5]\n", ""},
      {"no item, required", {{"pv:j:n"}, {"n=,7"}}, 1, "", bad("n", ",7", "an integer")},
      {"slash, required", {{"pv:d:x"}, {"x=/"}}, 1, "", bad("x", "/", "a double precision")},
      {"real 2e3", {{"pvd:e:x:1"}, {"x=2e3"}}, 0, "[2000]\n", ""},
      {"real 2d3", {{"pvd:e:x:1"}, {"x=2d3"}}, 0, "[2000]\n", ""},
      {"real .5", {{"pvd:d:x:1"}, {"x=.5"}}, 0, "[0.5]\n", ""},
      {"real x2", {{"pvd:e:x:1"}, {"x=x2"}}, 1, "", bad("x", "x2", "a real")},
      {"double x2", {{"pvd:d:x:1"}, {"x=x2"}}, 1, "", bad("x", "x2", "double precision")},
      {"required double x2", {{"pv:d:x"}, {"x=x2"}}, 1, "", bad("x", "x2", "a double precision")},
      {"required absent", {{"pv:e:emin"}, {}}, 1, "", " emin=?\n"},
      {"required undefined", {{"pv:e:emin"}, {"emin=undefined"}}, 1, "", " emin=?\n"},
      {"required text absent", {{"pvs:outfile"}, {}}, 1, "", " outfile=?\n"},
      {"required text", {{"pvs:outfile"}, {"outfile=/o/x.fits"}}, 0, "[/o/x.fits]\n", ""},
      {"type i, default", {{"pvd:i:n:1"}, {"n=3"}}, 1, "", "  Use type = j, e, or d in get_pv_default\n"},
      {"type i, required", {{"pv:i:n"}, {"n=3"}}, 1, "", "  Use type = j, e, or d in get_parameter_value\n"},
      {"output before the stop", {{"cl:a", "pv:e:x", "cl:a"}, {"a=1", "x=abc"}}, 1, "[1]\n", bad("x", "abc", "a real")},
      {"user text is no format", {{"pv:j:n"}, {"n=%s%d%n"}}, 1, "", bad("n", "%s%d%n", "an integer")},
      {"yes/no/def",
       {{"yes:a", "no:a", "def:a", "yes:b", "no:b", "def:b", "yes:c", "no:c", "def:c", "def:noqe"},
        {"a=Yes", "b=N", "noqe=no"}},
       0, "[T]\n[F]\n[T]\n[F]\n[F]\n[T]\n[F]\n[F]\n[F]\n[T]\n", ""},
      {"registered default", {{"default:wmap_xbin=    4", "pvd:j:wmap_xbin:1"}, {}}, 0, "[4]\n", ""},
  };
  // Each case is a new process, so a table filled or a switch resolved by one case cannot reach
  // the next.
  for (const Case& c : cases) check(c);
}

// The number of messages shows how often the file was tried. Resolving the switch accounts for two
// and each lookup for one: cl:a alone gives 2 + 1 = 3, a second lookup makes 4, and setting the
// switch beforehand leaves 1. The unreadable file does not end the search, since a=2 behind it is
// still found.
TEST(Probe, UnreadableAtFileMessagesOnTheFirstAndLaterLookups) {
  testkit::TempDir d;
  // The file is named by a relative path, so the cases run inside the fresh temporary folder,
  // where no file called missing can exist.
  const std::string msg = "Cannot read parameter file missing: No such file or directory\n";
  const Case cases[] = {
      {"first lookup resolves the switch", {{"cl:a"}, {"@missing", "a=2"}, {}, "", kProbe, d.path()},
       0, "[2]\n", msg + msg + msg},
      {"then b", {{"cl:a", "cl:b"}, {"@missing", "a=2"}, {}, "", kProbe, d.path()},
       0, "[2]\n[undefined]\n", msg + msg + msg + msg},
      {"switch set first: no resolution", {{"setexp:1", "cl:a"}, {"@missing", "a=2"}, {}, "", kProbe, d.path()},
       0, "[2]\n", msg},
      {"switch resolved by a query", {{"init", "qexp", "cl:b"}, {"@missing"}, {}, "", kProbe, d.path()},
       0, "[T]\n[undefined]\n", msg + msg + msg},
  };
  for (const Case& c : cases) check(c);
}

// Entries in the environment-named file carry a program name before the dot. Run through the link
// the probe reads quiltgen2.bin and gets 4; with rp_exec_name=quiltgen, as a word or a registered
// default, it reads quiltgen.bin and gets 8. Under its own name neither entry matches.
TEST(Probe, EnvironmentNamedFileAndProgramName) {
  testkit::TempDir d;
  const std::string env = d.write("env.par", "quiltgen2.bin = 4\nquiltgen.bin = 8\n");
  const std::string link = d.file("quiltgen2");
  // The link lets the same probe run under another word 0. Without it most of the cases could not
  // start, hence the ASSERT.
  ASSERT_EQ(::symlink(kProbe.c_str(), link.c_str()), 0);
  // The blank before the colon is where the file name would stand; here it is the empty string.
  const std::string empty_msg = "Cannot read parameter file : No such file or directory\n";
  const Case cases[] = {
      {"program name from word 0", {{"cl:bin"}, {}, {{"MY_READPAR_FILE", env}}, "", link}, 0, "[4]\n", ""},
      {"rp_exec_name word", {{"cl:bin"}, {"rp_exec_name=quiltgen"}, {{"MY_READPAR_FILE", env}}, "", link},
       0, "[8]\n", ""},
      {"registered rp_exec_name", {{"default:rp_exec_name=quiltgen", "cl:bin"}, {}, {{"MY_READPAR_FILE", env}}, "", link},
       0, "[8]\n", ""},
      {"command line first", {{"cl:bin"}, {"bin=1"}, {{"MY_READPAR_FILE", env}}, "", link}, 0, "[1]\n", ""},
      {"^ never in the file", {{"cl:^bin"}, {}, {{"MY_READPAR_FILE", env}}, "", link}, 0, "[undefined]\n", ""},
      {"other program", {{"cl:bin"}, {}, {{"MY_READPAR_FILE", env}}}, 0, "[undefined]\n", ""},
      {"empty variable", {{"cl:a", "cl:b"}, {"a=1"}, {{"MY_READPAR_FILE", ""}}}, 0, "[1]\n[undefined]\n",
       empty_msg + empty_msg + empty_msg},
  };
  for (const Case& c : cases) check(c);
}

// The parameter decides when it reads as a yes or a no. The word true is neither, so the
// environment's no decides in the last row. From the environment only the yes forms turn expansion
// on, while an unset variable leaves it on.
TEST(Probe, ExpansionSwitchFromTheEnvironmentAndTheParameter) {
  struct SwitchCase {
    std::vector<std::string> words;
    std::optional<std::string> env;
    bool on;
  } cases[] = {
      {{}, std::nullopt, true}, {{}, "yes", true}, {{}, "Y", true}, {{}, "YES", true},
      {{}, "1", false},         {{}, "on", false}, {{}, "", false},
      {{"rp_expand_vars=no"}, "yes", false},     {{"rp_expand_vars=yes"}, "no", true},
      {{"rp_expand_vars=true"}, "no", false},
  };
  for (const SwitchCase& c : cases) {
    std::vector<std::string> words = c.words;
    // Appended after the case's own words; its value shows the switch by its effect, while qexp
    // reports the switch itself.
    words.push_back("x=$HOME/x");
    const Probe p{{"cl:x", "qexp"}, words, {{"HOME", "/home/u"}, {"RP_EXPAND_VARS", c.env}}};
    const testkit::RunResult r = run(p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.on ? "[/home/u/x]\n[T]\n" : "[$HOME/x]\n[F]\n") << c.env.value_or("(unset)");
    EXPECT_EQ(r.err, "");
  }
}

// The file operation expands ${dir} although the switch is off. The plain lookup and the query
// after it must then see the switch off again, so the order of the three operations matters.
TEST(Probe, FileParameterForcesExpansionAndRestoresTheSwitch) {
  check({"file par", {{"file:qe", "cl:qe", "qexp"}, {"rp_expand_vars=no", "dir=/cal", "qe=${dir}/qe.fits"}},
         0, "[/cal/qe.fits]\n[${dir}/qe.fits]\n[F]\n", ""});
}

// A prompt goes to standard output followed by ": " and no newline, so the result stands on the
// same line. Only the first word of an answer line is taken ("  42 7" gives 42), and the end of
// input gives an empty answer. In the two-prompt case :t cuts /p/y to y, which makes x-y.
TEST(Probe, AskUser) {
  const Case cases[] = {
      {"one word", {{"cl:e"}, {"e=${ASKUSER[Energy]}"}, {}, "  42 7\n"}, 0, "Energy: [42]\n", ""},
      {"end of input", {{"cl:e"}, {"e=${ASKUSER[Energy]}"}}, 0, "Energy: []\n", ""},
      {"two prompts", {{"cl:e"}, {"e=${ASKUSER[A]}-${ASKUSER[B]:t}"}, {}, "x\n/p/y\n"}, 0, "A: B: [x-y]\n", ""},
      {"prompt is no format", {{"cl:e"}, {"e=${ASKUSER[%s%n]}"}, {}, "ok"}, 0, "%s%n: [ok]\n", ""},
  };
  for (const Case& c : cases) check(c);
}

// A doubled dollar sign on an unset name makes the whole parameter undefined, whereas an
// unterminated brace leaves the text as it was and only warns. A cycle has no end of its own, so
// the nesting bound of 64 stops it with status 1; the message names the parameter first asked for,
// also when two names form the cycle.
TEST(Probe, ExpansionEndToEnd) {
  const Case cases[] = {
      {"argv", {{"cl:x"}, {"x=${ARGV[NARG]}", "last"}}, 0, "[last]\n", ""},
      {"argv 0", {{"cl:x"}, {"x=${ARGV[0]:t}"}}, 0, "[paramprobe]\n", ""},
      {"strict", {{"cl:x", "def:x"}, {"x=$$UNSET_IN_PROBE/x"}}, 0, "[undefined]\n[F]\n", ""},
      {"unterminated", {{"cl:x"}, {"x=${abc"}}, 0, "[${abc]\n", "Warning: variable name not terminated in ${abc\n"},
      {"cycle", {{"cl:a"}, {"a=x$a"}}, 1, "",
       "\nERROR: parameter references nested more than 64 deep (a reference cycle?) while looking up a\n"},
      {"two-name cycle", {{"cl:a"}, {"a=${b}", "b=${a}"}}, 1, "",
       "\nERROR: parameter references nested more than 64 deep (a reference cycle?) while looking up a\n"},
  };
  for (const Case& c : cases) check(c);
}

// Unlike the cl operation, plain does not fill the table itself: a=1 is invisible until init has
// run.
TEST(Probe, PlainEntryBeforeAndAfterTheTableIsFilled) {
  check({"plain", {{"plain:a", "init", "plain:a"}, {"a=1"}}, 0, "[undefined]\n[1]\n", ""});
}

// A parameter file that never ends a line, and a chain of includes far
// deeper than any real one, stop the program with a message and status 1
// (never a process that grows without end or overflows its stack).
TEST(Probe, EndlessLineAndDeepIncludesStopWithAMessage) {
  testkit::TempDir d;
  // First a regular file with a line beyond the bound, so that a loader that
  // reads lines whole is caught here before it meets a device without end.
  const std::string longline = d.write("long.par", std::string(3 << 20, 'x'));
  // The line holds 3 << 20 = 3145728 characters, three times the bound, so it cannot slip under
  // the limit.
  const std::string longline_err =
      "\nERROR: parameter file " + longline + ": line 1 is longer than 1048576 characters\n";
  {
    // Calls run with ASSERTs instead of check, because a failure here must end the test before
    // /dev/zero is opened.
    const testkit::RunResult r = run({{"cl:a"}, {"@" + longline}});
    ASSERT_EQ(r.status, 1);
    ASSERT_EQ(r.err, longline_err);
  }
  // The device delivers zero bytes without a newline for ever, so a loader can stop only by
  // counting characters within the line.
  const std::string zero_err =
      "\nERROR: parameter file /dev/zero: line 1 is longer than 1048576 characters\n";
  // This and the next two checks reach the loader by different ways: an @ word, the environment
  // variable and the pf operation. The bound must hold for each.
  check({"@/dev/zero", {{"cl:a"}, {"@/dev/zero"}}, 1, "", zero_err});
  check({"MY_READPAR_FILE=/dev/zero", {{"cl:a"}, {}, {{"MY_READPAR_FILE", "/dev/zero"}}}, 1, "",
         zero_err});
  check({"get_pf_par_ of /dev/zero", {{"setexp:0", "pf:/dev/zero:a"}, {}}, 1, "", zero_err});

  // 6000 files, each including the next.
  const int files = 6000;
  // Only the last file, c5999.par, defines a; each of the others holds nothing but an include of
  // its successor.
  for (int i = files - 1; i >= 0; --i)
    d.write("c" + std::to_string(i) + ".par",
            i == files - 1 ? "a = deep\n" : "@include{" + d.file("c" + std::to_string(i + 1) + ".par") + "}\n");
  // The file named on the command line counts as the first level, so c0 to c63 fill the 64 levels
  // and c64 is the first one refused.
  check({"6000 nested includes", {{"cl:a"}, {"@" + d.file("c0.par")}}, 1, "",
         "\nERROR: parameter file " + d.file("c64.par") + " is included more than 64 deep (from " +
             d.file("c63.par") + ")\n"});
}

// References that repeat one another double the text at every step; the
// expansion stops with a message instead of growing without end, both by
// the number of references resolved and by the length of the text.
TEST(Probe, ReferencesThatDoubleStopWithAMessage) {
  // Each name refers twice to the next, so the number of references doubles at every level until
  // the last name, which holds a plain x.
  std::vector<std::string> words;
  const int levels = 22;  // 2^22 characters, and as many lookups, when unbounded
  for (int i = 1; i < levels; ++i)
    words.push_back("a" + std::to_string(i) + "=${a" + std::to_string(i + 1) + "}${a" +
                    std::to_string(i + 1) + "}");
  words.push_back("a" + std::to_string(levels) + "=x");
  // The full text would stay below 16777216 characters, so the bound on references is the one that
  // stops this case. The message quotes the value of a1 as it was before expansion.
  check({"doubling references", {{"cl:a1"}, words}, 1, "",
         "\nERROR: expanding the parameter value ${a2}${a2}: more than 10000 references\n"});
  // A handful of levels is fine: 2^5 characters.
  std::vector<std::string> few = {"b1=${b2}${b2}", "b2=${b3}${b3}", "b3=${b4}${b4}",
                                  "b4=${b5}${b5}", "b5=${b6}${b6}", "b6=y"};
  check({"few levels", {{"cl:b1"}, few}, 0, "[" + std::string(32, 'y') + "]\n", ""});

  // Few references, each inserting a long value.
  testkit::TempDir d;
  // Twenty references of 7 characters each make 140 characters, more than the 80 that the message
  // quotes.
  std::string refs;
  for (int i = 0; i < 20; ++i) refs += "${long}";
  // The 7 characters of "long = " and the 1048569 letters make a line of exactly 1048576, the
  // longest one allowed. Twenty copies would be 20971380 characters, beyond 16777216, while twenty
  // references are far from 10000.
  const std::string p = d.write("fat.par", "long = " + std::string((1 << 20) - 7, 'z') + "\nfat = " + refs + "\n");
  check({"long text", {{"cl:fat"}, {"@" + p}}, 1, "",
         "\nERROR: expanding the parameter value " + refs.substr(0, 80) +
             ": longer than 16777216 characters\n"});
}

// An output over any parameter file the run read, included ones too, is
// refused the way every program refuses an output over one of its inputs.
TEST(Probe, OutputOverAParameterFileOfTheRunIsRefused) {
  // Two pairs of files, each with one including the other, so that a file named directly and a
  // file reached through an include are both tried as the output.
  testkit::TempDir d;
  const std::string inc = d.write("inc.par", "b = 2\n");
  // The entry carries the program name because it is looked up through the environment-named file.
  const std::string env_inc = d.write("env_inc.par", "paramprobe.c = 3\n");
  const std::string at = d.write("at.par", "a = 1\n@include{" + inc + "}\n");
  const std::string env = d.write("env.par", "@include{" + env_inc + "}\n");
  auto refused = [](const std::string& output, const std::string& input) {
    return "\nERROR: output file " + output + " is the same file as the input " + input + "\n";
  };
  const std::map<std::string, std::optional<std::string>> with_env = {{"MY_READPAR_FILE", env}};
  // Each case looks something up before the refuse operation, so the parameter file has been read
  // by then, and the value printed shows it. In the last case env.par exists but MY_READPAR_FILE
  // is unset, so it was not read and may be written over.
  const Case cases[] = {
      {"@ file", {{"cl:a", "refuse:" + at}, {"@" + at}}, 1, "[1]\n", refused(at, at)},
      {"included by an @ file", {{"cl:a", "refuse:" + inc}, {"@" + at}}, 1, "[1]\n", refused(inc, inc)},
      {"environment-named file", {{"cl:c", "refuse:" + env}, {}, with_env}, 1, "[3]\n", refused(env, env)},
      {"included by it", {{"cl:c", "refuse:" + env_inc}, {}, with_env}, 1, "[3]\n",
       refused(env_inc, env_inc)},
      {"get_pf_par_ file", {{"pf:" + at + ":b", "refuse:" + inc}, {}}, 1, "[2]\n", refused(inc, inc)},
      {"a file not read", {{"cl:a", "refuse:" + env}, {"@" + at}}, 0, "[1]\n", ""},
  };
  for (const Case& c : cases) check(c);
}

// The pf operation takes its file from its own argument. Names match whatever their case (CRVAL1
// finds crval1), and a name that is not in the file gives undefined without a message.
TEST(Probe, ParameterFileAccessor) {
  testkit::TempDir d;
  const std::string p = d.write("wcs.par", "crval1 = 4096.5\n");
  check({"pf", {{"cl:x", "pf:" + p + ":CRVAL1", "pf:" + p + ":none"}, {}}, 0,
         "[undefined]\n[4096.5]\n[undefined]\n", ""});
  // A missing file is reported but does not stop the program: the value is undefined and the
  // status 0.
  check({"pf missing", {{"pf:" + d.file("no.par") + ":a"}, {}}, 0, "[undefined]\n",
         "Cannot read parameter file " + d.file("no.par") + ": No such file or directory\n"});
}

}  // namespace
