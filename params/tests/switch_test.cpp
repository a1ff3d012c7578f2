// The expansion switch: rp_expand_vars, RP_EXPAND_VARS and the setter.
#include "params/tests/params_fixture.h"

using params_test::ParamsTest;

namespace {

class Switch : public ParamsTest {};

// The want field is the state expected both from the effect on a lookup and from the query.
struct SwitchCase {
  std::vector<std::string> words;
  std::optional<std::string> env;  // RP_EXPAND_VARS
  bool want;
};

// A parameter that reads as neither yes nor no leaves the choice to the environment, so
// rp_expand_vars=1 with yes is on and rp_expand_vars=true with no is off. The variable must match
// a yes form exactly: "yes " with a trailing blank is off.
TEST_F(Switch, ResolvedFromTheParameterThenTheEnvironment) {
  const SwitchCase cases[] = {
      {{}, std::nullopt, true},
      {{}, "yes", true},
      {{}, "Y", true},
      {{}, "YES", true},
      {{}, "y", true},
      {{}, "\xC4\xC1", true},
      {{}, "1", false},
      {{}, "on", false},
      {{}, "", false},
      {{}, "no", false},
      {{}, "yes ", false},
      {{"rp_expand_vars=no"}, "yes", false},
      {{"rp_expand_vars=NO"}, std::nullopt, false},
      {{"rp_expand_vars=n"}, std::nullopt, false},
      {{"rp_expand_vars=\xCE\xC5\xD4"}, "yes", false},
      {{"rp_expand_vars=yes"}, "no", true},
      {{"rp_expand_vars=Yes"}, "no", true},
      {{"RP_EXPAND_VARS=y"}, "no", true},
      {{"rp_expand_vars=\xC4\xC1"}, "no", true},
      {{"rp_expand_vars=true"}, "no", false},
      {{"rp_expand_vars=1"}, "yes", true},
      {{"rp_expand_vars=false"}, std::nullopt, true},
      {{"rp_expand_vars="}, "no", false},
  };
  for (const SwitchCase& c : cases) {
    command_line(c.words);
    if (c.env)
      set_env("RP_EXPAND_VARS", *c.env);
    else
      unset_env("RP_EXPAND_VARS");
    // Registered as a default, so that the command line holds only the words of the case.
    params::set_default_par_("x", "[$HOME]");
    set_env("HOME", "/h");
    const std::string want = c.want ? "[/h]" : "[$HOME]";
    // The lookup comes first and must resolve the switch itself; the query after it must agree.
    EXPECT_EQ(lookup("x"), want) << (c.words.empty() ? "" : c.words[0]) << " env "
                                 << c.env.value_or("(unset)");
    EXPECT_EQ(params::rp_q_expand_vars_(), c.want);
  }
}

// Left unexpanded, $choice would be neither yes nor no and the environment's yes would win. A
// false result therefore shows that the reference was followed.
TEST_F(Switch, ParameterValueIsExpandedWhileResolving) {
  command_line({"rp_expand_vars=$choice", "choice=no"});
  params::ini_readpar_();
  set_env("RP_EXPAND_VARS", "yes");
  EXPECT_FALSE(params::rp_q_expand_vars_());
}

// Nothing here calls ini_readpar_, so the word is not yet in the table and the environment
// decides.
TEST_F(Switch, QueryBeforeTheTableIsFilledSeesNoCommandLine) {
  command_line({"rp_expand_vars=no"});
  set_env("RP_EXPAND_VARS", "yes");
  EXPECT_TRUE(params::rp_q_expand_vars_());
}

TEST_F(Switch, ParameterFromADefaultOrAnAtFile) {
  command_line({});
  params::set_default_par_("rp_expand_vars", "no");
  EXPECT_FALSE(params::rp_q_expand_vars_());
}

// The first query fixes the answer, so a default registered between the two queries must have no
// effect.
TEST_F(Switch, ResolvedOnceAtTheFirstUse) {
  command_line({"rp_expand_vars=no"});
  params::ini_readpar_();
  EXPECT_FALSE(params::rp_q_expand_vars_());
  // A later default does not resolve it again.
  params::set_default_par_("rp_expand_vars", "yes");
  EXPECT_FALSE(params::rp_q_expand_vars_());
}

// Setting the switch counts as resolving it, so the later lookup ignores rp_expand_vars=yes. A
// second call of the setter still takes effect.
TEST_F(Switch, SetterBeforeTheFirstLookupIsNotOverridden) {
  command_line({"rp_expand_vars=yes", "x=$HOME"});
  set_env("HOME", "/h");
  params::rp_set_expand_vars_(false);
  EXPECT_EQ(lookup("x"), "$HOME");
  params::rp_set_expand_vars_(true);
  EXPECT_EQ(lookup("x"), "/h");
}

// Tried from both states, since an ExpansionOn that merely switched off at the end of its scope
// would pass the first half alone.
TEST_F(Switch, ExpansionOnRestoresTheSavedSwitch) {
  command_line({});
  params::rp_set_expand_vars_(false);
  {
    params::ExpansionOn on;
    EXPECT_TRUE(params::rp_q_expand_vars_());
  }
  EXPECT_FALSE(params::rp_q_expand_vars_());
  params::rp_set_expand_vars_(true);
  {
    params::ExpansionOn on;
    EXPECT_TRUE(params::rp_q_expand_vars_());
  }
  EXPECT_TRUE(params::rp_q_expand_vars_());
}

}  // namespace
