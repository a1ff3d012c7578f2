// Variable expansion: the switch and the rewriting of references in a found
// value ($name, ${name}, $$name, ${name=alt}, ${name:t}, ${ARGV[...]},
// ${ASKUSER[...]}).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "params/params.h"
#include "params/readpar_internal.h"
#include "util/messages.h"
#include "util/strings.h"

namespace params {

namespace {

const std::string kUndef = kUndefined;
// The KOI8-R yes and no words.
const std::string kKoiYes = "\xC4\xC1";
const std::string kKoiNo = "\xCE\xC5\xD4";

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool ends_with(const std::string& s, char c) { return !s.empty() && s.back() == c; }
bool begins_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The argument word selected by an ARGV[...] expression; no value when the
// expression is malformed. Evaluation runs left to right without precedence;
// a division by zero or a result outside 32 bits counts as malformed.
std::optional<std::string> argv_word(const std::string& expr) {
  // The expression must open with a digit or NARG, so a leading blank or sign makes it malformed.
  if (expr.empty() || !(is_digit(expr[0]) || begins_with(expr, "NARG"))) return std::nullopt;
  const std::vector<std::string>& av = param_state().RPargv;
  // Word 0 is not counted as an argument: four words give NARG = 3.
  const long long nargs = av.empty() ? 0 : static_cast<long long>(av.size()) - 1;
  constexpr long long kMin = std::numeric_limits<std::int32_t>::min();
  constexpr long long kMax = std::numeric_limits<std::int32_t>::max();
  // Starting from 0 with a pending plus lets the first operand take the common path. With NARG =
  // 3, NARG-1*2 goes 3, 2, 4, since each operator is applied at once.
  long long acc = 0;
  char op = '+';
  bool want_operand = true;
  bool narg = false;
  std::size_t i = 0;
  while (i < expr.size()) {
    const char c = expr[i];
    if (is_white(c)) {
      ++i;
      continue;
    }
    long long operand = 0;
    if (expr.compare(i, 4, "NARG") == 0) {
      operand = nargs;
      narg = true;
      i += 4;
    } else if (is_digit(c)) {
      while (i < expr.size() && is_digit(expr[i])) {
        operand = operand * 10 + (expr[i] - '0');
        // The test after each digit stops before a long run of digits could overflow the 64-bit
        // value.
        if (operand > kMax) return std::nullopt;
        ++i;
      }
    } else if (c == '+' || c == '-' || c == '*' || c == '/') {
      if (want_operand) return std::nullopt;
      op = c;
      want_operand = true;
      ++i;
      continue;
    } else {
      return std::nullopt;
    }
    if (!want_operand) return std::nullopt;
    switch (op) {
      case '+': acc += operand; break;
      case '-': acc -= operand; break;
      case '*': acc *= operand; break;
      default:
        if (operand == 0) return std::nullopt;
        acc /= operand;
        break;
    }
    // Keeping the running value in 32 bits means that the next product with a 32-bit operand still
    // fits in 64.
    if (acc < kMin || acc > kMax) return std::nullopt;
    want_operand = false;
  }
  // NARG-1 with one argument gives 0, which would select word 0; with NARG in the expression such
  // a result is undefined, while a plain 0 does select that word.
  if (narg && acc <= 0) return kUndef;
  if (acc < 0 || acc >= static_cast<long long>(av.size())) return kUndef;
  const std::string& w = av[static_cast<std::size_t>(acc)];
  return w.empty() ? kUndef : w;
}

// Writes the prompt and reads one blank-delimited word; the empty text at the
// end of standard input.
std::string ask_user(const std::string& prompt) {
  const std::string text = prompt + ": ";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  int c = std::getc(stdin);
  while (c != EOF && is_white(static_cast<char>(c))) c = std::getc(stdin);
  std::string word;
  while (c != EOF && !is_white(static_cast<char>(c))) {
    word += static_cast<char>(c);
    c = std::getc(stdin);
  }
  // The blank that ended the word goes back, so the next reader of standard input still sees it, a
  // line end included.
  if (c != EOF) std::ungetc(c, stdin);
  return word;
}

// For /data/run.1/obs.fits, h gives /data/run.1, t gives obs.fits, r gives /data/run.1/obs and e
// gives fits. Text without the needed slash or dot stays unchanged.
void apply_modifier(std::string& text, char modifier) {
  const std::size_t slash = text.rfind('/');
  switch (modifier) {
    case 'h':
      if (slash != std::string::npos) text.erase(slash);
      return;
    case 't':
      if (slash != std::string::npos) text.erase(0, slash + 1);
      return;
    default: {
      const std::size_t dot = text.rfind('.');
      if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
      if (modifier == 'r')
        text.erase(dot);
      else
        text.erase(0, dot + 1);
      return;
    }
  }
}

// Counts one expansion for its lifetime; the outermost one starts the budget
// of kMaxExpandedReferences looked-up references, which the expansions nested
// in it (through the lookups of its references) share.
class ExpansionBudget {
 public:
  explicit ExpansionBudget(const std::string& value) {
    ParamState& st = param_state();
    // Only the outermost expansion resets the count; if nested ones did, a value that refers to
    // itself would never reach the limit.
    if (st.expansions_active++ == 0) {
      st.references_expanded = 0;
      st.expansion_source = util::cut_to_width(value, 80);
    }
  }
  // As a destructor this also covers the early returns of RP_expand_variables, so the nesting
  // depth comes back to its former value.
  ~ExpansionBudget() { --param_state().expansions_active; }
  ExpansionBudget(const ExpansionBudget&) = delete;
  ExpansionBudget& operator=(const ExpansionBudget&) = delete;

  static void count_reference() {
    ParamState& st = param_state();
    if (++st.references_expanded > kMaxExpandedReferences)
      util::exiterror_("expanding the parameter value " + st.expansion_source + ": more than " +
                       std::to_string(kMaxExpandedReferences) + " references");
  }
  static void check_length(const std::string& text) {
    if (text.size() > kMaxExpandedLength)
      util::exiterror_("expanding the parameter value " + param_state().expansion_source +
                       ": longer than " + std::to_string(kMaxExpandedLength) + " characters");
  }
};

bool yes_word(const std::string& v) { return v == "y" || v == "yes" || v == kKoiYes; }
bool no_word(const std::string& v) { return v == "n" || v == "no" || v == kKoiNo; }

}  // namespace

// The switch is settled at the first call and remembered. A yes or no word in rp_expand_vars wins,
// then the environment, where anything but a yes word turns it off; with neither, the switch stays
// as it was.
bool RP_q_expand_vars() {
  ParamState& st = param_state();
  if (st.RP_EXPAND_VARS_RUN) {
    // Cleared first: the lookups below see the switch as it stands.
    st.RP_EXPAND_VARS_RUN = false;
    if (yes_word(util::to_lower(get_command_line_par("rp_expand_vars")))) {
      st.RP_EXPAND_VARS = true;
    } else if (no_word(util::to_lower(get_command_line_par("rp_expand_vars")))) {
      st.RP_EXPAND_VARS = false;
    } else if (const char* env = std::getenv("RP_EXPAND_VARS")) {
      st.RP_EXPAND_VARS = yes_word(util::to_lower(env));
    }
  }
  return st.RP_EXPAND_VARS;
}

// Copies the text from left to right and replaces references on the way. Inserted text is not
// scanned again by this loop.
void RP_expand_variables(std::string& value) {
  ExpansionBudget budget(value);
  const std::string src = value;
  const std::size_t n = src.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    if (src[i] != '$') {
      out += src[i++];
      continue;
    }
    std::size_t p = i + 1;
    bool strict = false;
    if (p < n && src[p] == '$') {
      strict = true;
      ++p;
    }
    std::string ref;
    bool braced = false;
    if (p < n && src[p] == '{') {
      const std::size_t close = src.find('}', p + 1);
      if (close == std::string::npos) {
        const std::string warning = "Warning: variable name not terminated in " + src + "\n";
        std::fwrite(warning.data(), 1, warning.size(), stderr);
        // The text expanded so far is kept and the rest is copied as it stands, with no further
        // references looked up.
        out += "${";
        out.append(src, p + 1, std::string::npos);
        value = std::move(out);
        return;
      }
      braced = true;
      ref = src.substr(p + 1, close - p - 1);
      i = close + 1;
    } else {
      std::size_t q = p;
      while (q < n && is_name_char(src[q])) ++q;
      // A single $ with no name after it gives an empty reference, which is put back unchanged
      // further down.
      ref = src.substr(p, q - p);
      i = q;
    }

    std::string name = ref, alternate;
    char modifier = 0;
    const std::size_t eq = ref.find('=');
    // find returns the largest value when there is no blank, so this holds unless a blank stands
    // before the equals sign.
    if (eq != std::string::npos && ref.find(' ') > eq) {
      name = ref.substr(0, eq);
      alternate = ref.substr(eq + 1);
    } else if (ref.size() > 2 && ref[ref.size() - 2] == ':' &&
               std::string_view("htre").find(ref.back()) != std::string_view::npos) {
      modifier = ref.back();
      name = ref.substr(0, ref.size() - 2);
    }

    std::string text;
    bool resolved = false;
    if (begins_with(name, "ARGV[") && ends_with(name, ']')) {
      const std::optional<std::string> w = argv_word(name.substr(5, name.size() - 6));
      // A malformed expression is replaced by the reference's own text: ${ARGV[x]} becomes
      // ARGV[x].
      text = w ? *w : name;
      resolved = true;
    } else if (begins_with(name, "ASKUSER[") && ends_with(name, ']')) {
      text = ask_user(name.substr(8, name.size() - 9));
      resolved = true;
    } else if (!name.empty()) {
      // A reference with no name is never looked up.
      ExpansionBudget::count_reference();
      std::string found = get_command_line_par(name);
      if (found != kUndef) {
        // The alternate stands in for a value that was found, not for a missing one: ${mode=fast}
        // gives fast only when the lookup finds mode.
        text = alternate.empty() ? found : alternate;
        resolved = true;
      }
    }
    // One unresolved $$ reference makes the whole value undefined, and the environment is not
    // asked.
    if (!resolved && strict) {
      value = kUndef;
      return;
    }
    if (!resolved && !name.empty()) {
      if (const char* env = std::getenv(name.c_str())) {
        text = env;
        resolved = true;
      }
    }
    if (resolved) {
      if (modifier) apply_modifier(text, modifier);
      out += text;
    } else if (braced) {
      // An unresolved reference is written back together with its modifier or alternate, so that
      // part of the text stays as it was.
      out += "${" + ref + "}";
    } else {
      out += "$" + ref;
    }
    // Checking after each reference stops growth early; the check after the loop covers plain text
    // behind the last one.
    ExpansionBudget::check_length(out);
  }
  ExpansionBudget::check_length(out);
  value = std::move(out);
}

}  // namespace params
