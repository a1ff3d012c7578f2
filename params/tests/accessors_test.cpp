// The typed accessors, their messages and the yes/no and presence tests.
#include "params/free_item.h"
#include "params/tests/params_fixture.h"
#include "testing/testkit.h"

using params_test::Outcome;
using params_test::ParamsTest;
using params_test::run_captured;

namespace {

// Checks what the typed accessors return, print and exit with, by running them on chosen command
// lines. A case installs its words with command_line, which also resets the library's tables, then
// calls the accessor, mostly inside run_captured so that a fatal stop becomes a status and a
// captured text to compare. Numeric cases expect either a value or a stop with exact error text,
// while the yes/no and presence tests compare plain booleans. The last test calls the item readers
// directly and needs no command line. The fixture adds nothing to ParamsTest and only gives these
// tests their own suite name.
class Accessors : public ParamsTest {};

// The expected texts carry one more leading blank than the attempt strings the accessors pass,
// plus the newline that ends the line. The trailing blank before the newline belongs to the text,
// and comparisons are exact.
const std::string kInt = "  (attempt to read as an integer) \n";
const std::string kReal = "  (attempt to read as a real) \n";
// Optional and required doubles differ by one word, "as double precision" against "as a double
// precision", so the two constants cannot be merged.
const std::string kDoubleDefault = "  (attempt to read as double precision) \n";
const std::string kDoubleRequired = "  (attempt to read as a double precision) \n";

// Builds the two lines of a bad-value stop: bad("n", "abc", kInt) gives " Bad value of parameter
// n: abc" and then the attempt line. An empty value leaves the blank after the colon in place.
std::string bad(const std::string& name, const std::string& value, const std::string& attempt) {
  return " Bad value of parameter " + name + ": " + value + "\n" + attempt;
}

struct IntCase {
  std::vector<std::string> words;
  int want;        // when status is 0
  int status;
  std::string err;
};

TEST_F(Accessors, IntegerWithDefault) {
  // Each string is a single argument, so the blank in "n=12 junk" ends the item, not the word.
  // "n=" is the last word, so the scan takes the word after it, finds none and returns an empty
  // text, which counts as given and is therefore bad rather than defaulted. "n=undefined" equals
  // the marker for an absent parameter and gets the default. The lowest int is written as
  // -2147483647 - 1 because 2147483648 does not fit an int literal.
  const IntCase cases[] = {
      {{"n=12"}, 12, 0, ""},
      {{"n=12 junk"}, 12, 0, ""},
      {{"n=12,13"}, 12, 0, ""},
      {{"n=12/"}, 12, 0, ""},
      {{"n=  -7"}, -7, 0, ""},
      {{"n=+7"}, 7, 0, ""},
      {{"n=2147483647"}, 2147483647, 0, ""},
      {{"n=-2147483648"}, -2147483647 - 1, 0, ""},
      {{}, 99, 0, ""},
      {{"n=undefined"}, 99, 0, ""},
      // No item: the default, never the caller's untouched variable.
      {{"n=,5"}, 99, 0, ""},
      {{"n=/"}, 99, 0, ""},
      {{"n=  ,"}, 99, 0, ""},
      {{"n=12.0"}, 0, 1, bad("n", "12.0", kInt)},
      {{"n=1.5"}, 0, 1, bad("n", "1.5", kInt)},
      {{"n=abc"}, 0, 1, bad("n", "abc", kInt)},
      {{"n=1e3"}, 0, 1, bad("n", "1e3", kInt)},
      {{"n=-"}, 0, 1, bad("n", "-", kInt)},
      {{"n="}, 0, 1, bad("n", "", kInt)},
      {{"n=   "}, 0, 1, bad("n", "", kInt)},
      {{"n=\"   \""}, 0, 1, bad("n", "\"   \"", kInt)},
      // Beyond 32 bits: not readable, never wrapped round.
      {{"n=2147483648"}, 0, 1, bad("n", "2147483648", kInt)},
      {{"n=-2147483649"}, 0, 1, bad("n", "-2147483649", kInt)},
      {{"n=99999999999"}, 0, 1, bad("n", "99999999999", kInt)},
      {{"n=4294967296"}, 0, 1, bad("n", "4294967296", kInt)},
      {{"n=%s%n"}, 0, 1, bad("n", "%s%n", kInt)},
  };
  for (const IntCase& c : cases) {
    command_line(c.words);
    // The start value differs from the default 99 and from every wanted result, so a variable left
    // unassigned shows up as a failure.
    int v = -1;
    const Outcome o = run_captured([&] { params::get_pv_default_("n", v, 99, "j"); });
    const std::string shown = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(o.status, c.status) << shown;
    EXPECT_EQ(o.err, c.err) << shown;
    EXPECT_EQ(o.out, "") << shown;
    if (c.status == 0) {
      EXPECT_EQ(v, c.want) << shown;
    }
  }
}

// Both exponent letters, e and d, are accepted in either case and for both widths, and a unit
// after a blank is ignored. The default 7.5 is exact in binary, so the float and the double can
// both be compared with ==.
TEST_F(Accessors, RealsWithDefault) {
  struct Case {
    std::string word;
    double want;
  } cases[] = {
      {"x=2e3", 2000.0}, {"x=2d3", 2000.0}, {"x=2D3", 2000.0}, {"x=2E+3", 2000.0},
      {"x=.5", 0.5},     {"x=5.", 5.0},     {"x=3", 3.0},      {"x=-1.25e-2 km", -0.0125},
      {"x=1d-3", 0.001}, {"x=,", 7.5},      {"x=undefined", 7.5},
  };
  for (const Case& c : cases) {
    command_line({c.word});
    float f = 0;
    double d = 0;
    // Both widths read the same word in one run; a stop in the first call would leave d at 0 and
    // the status at 1.
    const Outcome o = run_captured([&] {
      params::get_pv_default_("x", f, 7.5f, "e");
      params::get_pv_default_("x", d, 7.5, "D");
    });
    EXPECT_EQ(o.status, 0) << c.word;
    EXPECT_EQ(o.err, "") << c.word;
    EXPECT_EQ(f, static_cast<float>(c.want)) << c.word;
    EXPECT_EQ(d, c.want) << c.word;
  }
  // A 32-bit real is converted from the text, not from the 64-bit value.
  command_line({"x=0.1"});
  float f = 0;
  params::get_pv_default_("x", f, 0.f, "e");
  EXPECT_EQ(f, 0.1f);
}

TEST_F(Accessors, BadRealsStopWithTheirAttemptLine) {
  // "inf" is listed because the C library's number conversions accept it while these accessors
  // must not. The empty string becomes "x=", a parameter given without text.
  struct Case {
    std::string value;
  } cases[] = {{"x2"}, {"1.2.3"}, {"e5"}, {"1e"}, {"1e+"}, {"."}, {"1q5"}, {"3*5"}, {"inf"}, {""}};
  for (const Case& c : cases) {
    command_line({"x=" + c.value});
    float f = 0;
    Outcome o = run_captured([&] { params::get_pv_default_("x", f, 1.f, "E"); });
    EXPECT_EQ(o.status, 1) << c.value;
    EXPECT_EQ(o.err, bad("x", c.value, kReal)) << c.value;
    double d = 0;
    o = run_captured([&] { params::get_pv_default_("x", d, 1.0, "d"); });
    EXPECT_EQ(o.status, 1) << c.value;
    EXPECT_EQ(o.err, bad("x", c.value, kDoubleDefault)) << c.value;
    // The required accessor reports the same bad text with its own wording for a double, while for
    // a float both accessors share one attempt line.
    o = run_captured([&] { params::get_parameter_value_("x", d, "d"); });
    EXPECT_EQ(o.status, 1) << c.value;
    EXPECT_EQ(o.err, bad("x", c.value, kDoubleRequired)) << c.value;
    o = run_captured([&] { params::get_parameter_value_("x", f, "e"); });
    EXPECT_EQ(o.err, bad("x", c.value, kReal)) << c.value;
  }
}

// A required parameter fails in two ways: absent or "undefined" gives the short "emin=?" line, and
// given but unreadable gives the bad-value lines. For "emin=,3" the reader reports no item, and
// get_required treats that as a bad value because there is no default to fall back on.
TEST_F(Accessors, RequiredValues) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
    int want;
  } cases[] = {
      {{"emin=3"}, 0, "", 3},
      {{"emin=3 keV"}, 0, "", 3},
      {{}, 1, " emin=?\n", 0},
      {{"emin=undefined"}, 1, " emin=?\n", 0},
      {{"emin=abc"}, 1, bad("emin", "abc", kInt), 0},
      {{"emin="}, 1, bad("emin", "", kInt), 0},
      // No item in a required value is a bad value.
      {{"emin=,3"}, 1, bad("emin", ",3", kInt), 0},
      {{"emin=/"}, 1, bad("emin", "/", kInt), 0},
      {{"emin=3000000000"}, 1, bad("emin", "3000000000", kInt), 0},
  };
  for (const Case& c : cases) {
    command_line(c.words);
    int v = -1;
    const Outcome o = run_captured([&] { params::get_parameter_value_("emin", v, "J"); });
    const std::string shown = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(o.status, c.status) << shown;
    EXPECT_EQ(o.err, c.err) << shown;
    if (c.status == 0) {
      EXPECT_EQ(v, c.want) << shown;
    }
  }
  command_line({"x=,"});
  // The variable already holds 1, yet a text with no item still stops: keeping the old value
  // depends on which function is called, not on what the variable contains.
  float f = 1;
  Outcome o = run_captured([&] { params::get_parameter_value_("x", f, "e"); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, bad("x", ",", kReal));
  command_line({"x=2d3"});
  double d = 0;
  o = run_captured([&] { params::get_parameter_value_("x", d, "d"); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(d, 2000.0);
}

// A required real whose caller's variable already holds its value (a chip
// norm of 1): a text with no item leaves it; everything else is read as by
// get_parameter_value_.
TEST_F(Accessors, RequiredRealKeepsTheCallersValueWithoutAnItem) {
  struct Case {
    std::string word;
    int status;
    std::string err;
    // Checked for failing cases too. get_required reads into a local and assigns the caller's
    // variable only on a value, so "abc" stops with 1.0 still in place.
    float want;
  } cases[] = {
      {"chipnorm3=,5", 0, "", 1.0f},     {"chipnorm3=/", 0, "", 1.0f},
      {"chipnorm3=  ,", 0, "", 1.0f},    {"chipnorm3=2.5", 0, "", 2.5f},
      {"chipnorm3=2.5,7", 0, "", 2.5f},  {"chipnorm3=abc", 1, bad("chipnorm3", "abc", kReal), 1.0f},
      {"chipnorm3=", 1, bad("chipnorm3", "", kReal), 1.0f},
      {"chipnorm3=undefined", 1, " chipnorm3=?\n", 1.0f},
  };
  for (const Case& c : cases) {
    command_line({c.word});
    float v = 1.0f;
    const Outcome o = run_captured([&] { params::get_parameter_value_or_keep("chipnorm3", v, "e"); });
    EXPECT_EQ(o.status, c.status) << c.word;
    EXPECT_EQ(o.err, c.err) << c.word;
    EXPECT_EQ(v, c.want) << c.word;
  }
  command_line({"chipnorm3=1"});
  float v = 1.0f;
  // The value 1 is readable, so only the letter j, wrong for a float, can cause the stop. The
  // message names get_parameter_value because both required forms share that routine name.
  const Outcome o = run_captured([&] { params::get_parameter_value_or_keep("chipnorm3", v, "j"); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "  Use type = j, e, or d in get_parameter_value\n");
}

TEST_F(Accessors, AccessorsReadTheirTextWidth) {
  // get_parameter_value_ reads 80 characters, get_pv_default_ 200.
  const std::string digits79 = std::string(78, ' ') + "7";
  // The text of n is exactly 80 characters, 78 blanks and then "78", so a cut one character too
  // early would read 7. The text of m has its digits after 150 blanks: within 200 characters it
  // reads 42, but the first 80 are all blank, which leaves an empty text. That is a bad value, not
  // a missing one.
  command_line({"n=" + digits79 + "8", "m=" + std::string(150, ' ') + "42"});
  int v = 0;
  Outcome o = run_captured([&] { params::get_parameter_value_("n", v, "j"); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(v, 78);
  o = run_captured([&] { params::get_pv_default_("n", v, 0, "j"); });
  EXPECT_EQ(v, 78);
  o = run_captured([&] { params::get_pv_default_("m", v, 0, "j"); });
  EXPECT_EQ(v, 42);
  o = run_captured([&] { params::get_parameter_value_("m", v, "j"); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, bad("m", "", kInt));
}

TEST_F(Accessors, RequiredText) {
  command_line({"infile=/data/ev.fits", "long=" + std::string(300, 'p')});
  // The trailing blanks of the name are dropped before the lookup, as for blank-padded names.
  Outcome o = run_captured([] { EXPECT_EQ(params::get_parameter_value_s_("infile  "), "/data/ev.fits"); });
  EXPECT_EQ(o.status, 0);
  // The whole value: a file name is never cut.
  EXPECT_EQ(params::get_parameter_value_s_("long"), std::string(300, 'p'));
  o = run_captured([] { params::get_parameter_value_s_("outfile"); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, " outfile=?\n");
  // The name in the message is cut to 80 characters.
  const std::string longname(90, 'q');
  o = run_captured([&] { params::get_parameter_value_s_(longname); });
  EXPECT_EQ(o.err, " " + std::string(80, 'q') + "=?\n");
  command_line({"outfile=undefined"});
  o = run_captured([] { params::get_parameter_value_s_("outfile"); });
  EXPECT_EQ(o.err, " outfile=?\n");
}

TEST_F(Accessors, TypeLetters) {
  // The letter must fit the variable's type, so e and d fail for an int although the message lists
  // all three. Trailing blanks and upper case are accepted; a leading blank or a second letter is
  // not.
  struct Case {
    std::string type;
    bool ok;
  } cases[] = {{"j", true}, {"J", true}, {"j   ", true}, {"i", false}, {"", false},
               {"jj", false}, {" j", false}, {"e", false}, {"d", false}};
  for (const Case& c : cases) {
    command_line({"n=5"});
    int v = 0;
    Outcome o = run_captured([&] { params::get_pv_default_("n", v, 1, c.type); });
    EXPECT_EQ(o.status, c.ok ? 0 : 1) << "'" << c.type << "'";
    EXPECT_EQ(o.err, c.ok ? "" : "  Use type = j, e, or d in get_pv_default\n") << "'" << c.type << "'";
    o = run_captured([&] { params::get_parameter_value_("n", v, c.type); });
    EXPECT_EQ(o.status, c.ok ? 0 : 1) << "'" << c.type << "'";
    EXPECT_EQ(o.err, c.ok ? "" : "  Use type = j, e, or d in get_parameter_value\n") << "'" << c.type << "'";
  }
  // With no words at all, the required accessor must still complain about the letter instead of
  // printing "n=?", because get_required checks the type before it checks for a missing value.
  command_line({});
  float f = 0;
  double d = 0;
  Outcome o = run_captured([&] { params::get_pv_default_("n", f, 1.f, "d"); });
  EXPECT_EQ(o.err, "  Use type = j, e, or d in get_pv_default\n");
  o = run_captured([&] { params::get_pv_default_("n", d, 1.0, "e"); });
  EXPECT_EQ(o.err, "  Use type = j, e, or d in get_pv_default\n");
  // Absent or not, a wrong letter stops.
  o = run_captured([&] { params::get_parameter_value_("n", d, "i"); });
  EXPECT_EQ(o.err, "  Use type = j, e, or d in get_parameter_value\n");
}

// Yes and no are not opposites: "maybe", "Y" and "nO" are neither, since only certain spellings
// count. "q=yes " matches because trailing blanks are dropped when the argument table is filled,
// while the leading blank in "q= yes" stays and spoils the match. Presence is separate again: "q="
// is present with an empty value, and "q=undefined" counts as absent.
TEST_F(Accessors, YesNoAndPresence) {
  struct Case {
    std::vector<std::string> words;
    bool yes, no, def;
  } cases[] = {
      {{"q=Yes"}, true, false, true},   {{"q=y"}, true, false, true},
      {{"q=yes"}, true, false, true},   {{"q=YES"}, true, false, true},
      {{"q=\xC4\xC1"}, true, false, true},
      {{"q=Y"}, false, false, true},    {{"q=yEs"}, false, false, true},
      {{"q= yes"}, false, false, true}, {{"q=yes "}, true, false, true},
      {{"q=NO"}, false, true, true},    {{"q=no"}, false, true, true},
      {{"q=No"}, false, true, true},    {{"q=n"}, false, true, true},
      {{"q=\xCE\xC5\xD4"}, false, true, true},
      {{"q=N"}, false, false, true},    {{"q=nO"}, false, false, true},
      {{"q=maybe"}, false, false, true}, {{}, false, false, false},
      {{"q=undefined"}, false, false, false}, {{"q=0"}, false, false, true},
      {{"q="}, false, false, true},
  };
  for (const Case& c : cases) {
    command_line(c.words);
    const std::string shown = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(params::yespar_("q"), c.yes) << shown;
    EXPECT_EQ(params::nopar_("q"), c.no) << shown;
    EXPECT_EQ(params::defpar_("q"), c.def) << shown;
  }
  command_line({"noqe=no"});
  EXPECT_TRUE(params::defpar_("noqe"));
}

TEST_F(Accessors, ParameterFileAccessor) {
  testkit::TempDir d;
  const std::string p = d.write("wcs.par", "crval1 = 4096.5\npath = $HOME/x\n");
  set_env("HOME", "/h");
  // Resets the file cache and the expansion switch. SetUp removed RP_EXPAND_VARS from the
  // environment, so expansion is on and $HOME in the file becomes /h.
  command_line({});
  EXPECT_EQ(params::get_pf_par_(p, "crval1"), "4096.5");
  EXPECT_EQ(params::get_pf_par_(p, "CRVAL1"), "4096.5");
  EXPECT_EQ(params::get_pf_par_(p, "path"), "/h/x");
  EXPECT_EQ(params::get_pf_par_(p, "none"), "undefined");
  // An unreadable file is not fatal: the lookup prints its message and returns "undefined", so
  // capturing standard error is enough here.
  testing::internal::CaptureStderr();
  EXPECT_EQ(params::get_pf_par_(d.file("nope.par"), "a"), "undefined");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot read parameter file " + d.file("nope.par") + ": No such file or directory\n");
}

TEST(FreeItem, Reader) {
  using params::ItemRead;
  int i = 0;
  EXPECT_EQ(params::read_int_item("  42\tx", i), ItemRead::kValue);
  EXPECT_EQ(i, 42);
  // A separator with nothing before it means no item, while an empty text is bad. This is why
  // "n=," takes the default and "n=" stops.
  EXPECT_EQ(params::read_int_item("\t,", i), ItemRead::kNoItem);
  EXPECT_EQ(params::read_int_item("", i), ItemRead::kBad);
  EXPECT_EQ(params::read_int_item("+", i), ItemRead::kBad);
  // Leading zeros do not count towards the range: the limit applies to the value, not to the
  // number of digits.
  EXPECT_EQ(params::read_int_item("0000000000000000000012", i), ItemRead::kValue);
  EXPECT_EQ(i, 12);
  double d = 0;
  // Read as -0.5 times 10, which gives exactly -5. A sign without an exponent letter, as in
  // "1.0+5", is refused.
  EXPECT_EQ(params::read_double_item("-.5d+1", d), ItemRead::kValue);
  EXPECT_EQ(d, -5.0);
  EXPECT_EQ(params::read_double_item("+", d), ItemRead::kBad);
  EXPECT_EQ(params::read_double_item("1.0+5", d), ItemRead::kBad);
}

}  // namespace
