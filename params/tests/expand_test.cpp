// Variable expansion and the expansion switch.
#include "params/tests/params_fixture.h"
#include "testing/testkit.h"

using params_test::ParamsTest;

namespace {

// Looks up values that contain references and compares the text after replacement, in the tables
// mostly with the value registered as the default of x. SetUp fixes HOME and clears the other
// names, so results depend on each case and not on the environment the tests were started in. The
// tables cover parameter and environment references, strict "$$" ones, modifiers, alternate texts
// and ARGV expressions; the later tests take the warnings, a direct call of the rewriter and
// reference cycles.
class Expand : public ParamsTest {
 protected:
  void SetUp() override {
    ParamsTest::SetUp();
    set_env("HOME", "/home/u");
    unset_env("UNSETVAR");
    unset_env("mode");
    unset_env("HOME_VIA");
  }
};

// Because x comes from the defaults and not from words, it takes no ARGV position: with a, b and
// c, NARG is 3.
struct ExpandCase {
  std::vector<std::string> words;  // after the program name
  std::string value;               // given to the program as the default of x
  std::string want;
};

// An unresolved "$name" stays as written, but an unresolved "$$name" turns the whole value into
// "undefined", as in "ok $$UNSETVAR/x". A parameter is preferred to an environment variable of the
// same name, so home=/tmp beats HOME. A "." ends an unbraced name and "_" does not: "$caldir.fits"
// refers to caldir, "$a_b" to a_b.
TEST_F(Expand, References) {
  // ARGV expressions are worked out from left to right without precedence: "1+1*2" is (1+1)*2 = 4,
  // past the last word and so "undefined", and "1+1*2-1" is 3, the word c. Division truncates: 7/2
  // is 3. An index out of range gives "undefined", while an expression that cannot be worked out
  // gives its own text without "${" and "}".
  const ExpandCase cases[] = {
      {{"caldir=/data"}, "${caldir}/qe.fits", "/data/qe.fits"},
      {{"caldir=/data"}, "$caldir/qe.fits", "/data/qe.fits"},
      {{"CALDIR=/data"}, "$caldir/qe.fits", "/data/qe.fits"},
      {{"caldir=/data"}, "$^caldir/qe.fits", "$^caldir/qe.fits"},
      {{"caldir=/data"}, "${^caldir}/qe.fits", "/data/qe.fits"},
      {{"caldir=/data"}, "$caldir.fits", "/data.fits"},
      {{}, "$HOME/x", "/home/u/x"},
      {{"home=/tmp"}, "$HOME/x", "/tmp/x"},
      {{}, "$UNSETVAR/x", "$UNSETVAR/x"},
      {{}, "${UNSETVAR}/x", "${UNSETVAR}/x"},
      {{}, "${UN SET}/x", "${UN SET}/x"},
      {{}, "$$UNSETVAR/x", "undefined"},
      {{}, "ok $$UNSETVAR/x", "undefined"},
      {{}, "$${UNSETVAR}", "undefined"},
      // Strict references ask the parameters only.
      {{}, "$$HOME/x", "undefined"},
      {{"home=/tmp"}, "$$HOME/x", "/tmp/x"},
      {{"file=/a/b/c.fits"}, "${file:t}", "c.fits"},
      {{"file=/a/b/c.fits"}, "${file:h}", "/a/b"},
      {{"file=/a/b/c.fits"}, "${file:r}", "/a/b/c"},
      {{"file=/a/b/c.fits"}, "${file:e}", "fits"},
      {{"dir=/a.b/c"}, "${dir:e}", "/a.b/c"},
      {{"dir=/a.b/c"}, "${dir:r}", "/a.b/c"},
      {{"f=c.tar.gz"}, "${f:r}", "c.tar"},
      {{"f=c.tar.gz"}, "${f:e}", "gz"},
      {{"f=name"}, "${f:h}", "name"},
      {{"f=name"}, "${f:t}", "name"},
      {{"f=/a/b"}, "${f:x}", "${f:x}"},
      {{":t=colon"}, "${:t}", "colon"},
      {{}, "${HOME:t}", "u"},
      {{}, "${HOME:h}", "/home"},
      {{}, "${UNSETVAR:t}", "${UNSETVAR:t}"},
      {{"mode=slow"}, "${mode=fast}", "fast"},
      {{"mode=slow"}, "${mode=}", "slow"},
      {{}, "${mode=fast}", "${mode=fast}"},
      {{"mode=slow"}, "${mode =fast}", "${mode =fast}"},
      {{"a", "b", "c"}, "${ARGV[1]}", "a"},
      {{"a", "b", "c"}, "${ARGV[NARG]}", "c"},
      {{"a", "b", "c"}, "${ARGV[NARG-1]}", "b"},
      {{"a", "b", "c"}, "${ARGV[ NARG - 1 ]}", "ARGV[ NARG - 1 ]"},
      {{"a", "b", "c"}, "${ARGV[NARG - 1]}", "b"},
      {{"a", "b", "c"}, "${ARGV[1+1*2]}", "undefined"},
      {{"a", "b", "c"}, "${ARGV[1+1*2-1]}", "c"},
      {{"a", "b", "c"}, "${ARGV[7/2]}", "c"},
      {{"a", "b", "c"}, "${ARGV[2+]}", "b"},
      {{"a", "b", "c"}, "${ARGV[0]}", "prog"},
      {{"a", "b", "c"}, "${ARGV[4]}", "undefined"},
      {{"a", "b", "c"}, "${ARGV[NARG-3]}", "undefined"},
      {{"a", "b", "c"}, "${ARGV[0-1]}", "undefined"},
      {{"a", "", "c"}, "${ARGV[2]}", "undefined"},
      {{"a", "b", "c"}, "${ARGV[-1]}", "ARGV[-1]"},
      {{"a", "b", "c"}, "${ARGV[x]}", "ARGV[x]"},
      {{"a", "b", "c"}, "${ARGV[]}", "ARGV[]"},
      {{"a", "b", "c"}, "${ARGV[1 2]}", "ARGV[1 2]"},
      {{"a", "b", "c"}, "${ARGV[1**2]}", "ARGV[1**2]"},
      {{"a", "b", "c"}, "${ARGV[NARGV]}", "ARGV[NARGV]"},
      {{"a", "b", "c"}, "${ARGV[1/0]}", "ARGV[1/0]"},
      {{"a", "b", "c"}, "${ARGV[99999999999]}", "ARGV[99999999999]"},
      {{"a", "b", "c"}, "${ARGV[65536*65536]}", "ARGV[65536*65536]"},
      {{"a", "b", "c"}, "x${ARGV[1]}y$ARGV", "xay$ARGV"},
      {{"d=/p/q.fits"}, "${ARGV[1]:t}", "q.fits"},
      {{}, "cost$", "cost$"},
      {{}, "a$$", "undefined"},
      {{}, "a$/b", "a$/b"},
      {{}, "${}", "${}"},
      {{}, "${=x}", "${=x}"},
      {{"a=1", "b=2"}, "$a$b", "12"},
      {{"a=1"}, "$a_b", "$a_b"},
      {{"a=$b", "b=deep"}, "<$a>", "<deep>"},
      {{"a=undefined"}, "$a", "$a"},
  };
  for (const ExpandCase& c : cases) {
    command_line(c.words);
    params::set_default_par_("x", c.value);
    EXPECT_EQ(lookup("x"), c.want) << c.value;
  }
}

// In "=oops" the text before "=" is empty, so looking up an empty name would insert "oops". The
// plain forms must stay as written, and "x$$" must become "undefined" like other unresolved strict
// references.
TEST_F(Expand, EmptyReferenceNamesAreNeverLookedUp) {
  // Words that an empty name would match: "=..." (nothing before the
  // "=") and "-" followed by a word.
  const ExpandCase cases[] = {
      {{"=oops"}, "a$/b", "a$/b"},
      {{"-", "oops"}, "cost$", "cost$"},
      {{"=oops"}, "${}x", "${}x"},
      {{"=oops"}, "${=alt}", "${=alt}"},
      {{"=oops"}, "x$$", "undefined"},
  };
  for (const ExpandCase& c : cases) {
    command_line(c.words);
    params::set_default_par_("x", c.value);
    EXPECT_EQ(lookup("x"), c.want) << c.value;
  }
}

TEST_F(Expand, AlternateTextOnlyForAParameter) {
  // The environment answers a reference whose parameter is absent, and then
  // its own value is inserted, never the alternate text.
  set_env("mode", "envmode");
  // mode=undefined counts as absent, so the environment's value is inserted. The strict form does
  // not ask the environment and ends as "undefined".
  const ExpandCase cases[] = {
      {{}, "${mode=fast}", "envmode"},
      {{"mode=slow"}, "${mode=fast}", "fast"},
      {{"MODE=slow"}, "${mode=fast}", "fast"},
      {{"mode=undefined"}, "${mode=fast}", "envmode"},
      {{}, "$${mode=fast}", "undefined"},
  };
  for (const ExpandCase& c : cases) {
    command_line(c.words);
    params::set_default_par_("x", c.value);
    EXPECT_EQ(lookup("x"), c.want) << c.value << (c.words.empty() ? "" : " " + c.words[0]);
  }
}

// A parameter's value is expanded in turn, but an environment value is inserted as it is:
// "$HOME_VIA/y" becomes "$HOME/y" and stays so.
TEST_F(Expand, EnvironmentValuesAreNotScannedAgain) {
  set_env("HOME_VIA", "$HOME");
  command_line({"x=$HOME_VIA/y"});
  EXPECT_EQ(lookup("x"), "$HOME/y");
}

// Text before the open brace is still rewritten, so $HOME is replaced in the second case, and the
// strict form loses one "$" in the result. The warning quotes the value as it was before the
// replacements.
TEST_F(Expand, UnterminatedBraceWarnsAndKeepsTheRest) {
  struct Case {
    std::string value, want;
  } cases[] = {
      {"x${abc", "x${abc"},
      {"$HOME/${abc/d", "/home/u/${abc/d"},
      {"$${abc", "${abc"},
  };
  for (const Case& c : cases) {
    command_line({});
    params::set_default_par_("x", c.value);
    std::string err;
    EXPECT_EQ(lookup("x", &err), c.want);
    EXPECT_EQ(err, "Warning: variable name not terminated in " + c.value + "\n");
  }
}

TEST_F(Expand, UserTextIsNeverAFormat) {
  command_line({});
  params::set_default_par_("x", "%s%n%d${abc");
  std::string err;
  EXPECT_EQ(lookup("x", &err), "%s%n%d${abc");
  EXPECT_EQ(err, "Warning: variable name not terminated in %s%n%d${abc\n");
}

TEST_F(Expand, DirectRewrite) {
  command_line({"a=1"});
  // No accessor has run in this test, so the argument table is loaded by hand before $a is looked
  // up.
  params::ini_readpar_();
  std::string v = "[$a]";
  params::RP_expand_variables(v);
  EXPECT_EQ(v, "[1]");
  const std::string big(20000, 'z');
  v = big + "${a}" + big;
  params::RP_expand_variables(v);
  // Comparing inside EXPECT_TRUE keeps a failure short: it shows the size and not two texts of
  // 40001 characters.
  EXPECT_TRUE(v == big + "1" + big) << v.size();
}

// Each round of a cycle is a nested lookup, so kMaxLookupDepth ends it, whether a refers to
// itself, goes through b or carries a modifier.
TEST_F(Expand, ReferenceCycleStopsWithAMessage) {
  struct Case {
    std::vector<std::string> words;
    std::string name;
  } cases[] = {
      {{"a=$a"}, "a"},
      {{"a=${b}", "b=x${a}"}, "a"},
      {{"a=${a:t}"}, "a"},
  };
  for (const Case& c : cases) {
    command_line(c.words);
    const params_test::Outcome o = params_test::run_captured([&] { params::get_cl_par_(c.name); });
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("\nERROR: parameter references nested more than 64 deep (a reference cycle?) "
                         "while looking up "),
              std::string::npos)
        << o.err;
    // The library is usable again afterwards.
    EXPECT_EQ(params::param_state().lookup_depth, 0);
  }
}

}  // namespace
