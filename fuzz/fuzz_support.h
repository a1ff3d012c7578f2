#pragma once
// What the libFuzzer targets share: a private scratch folder for the
// files a reader must be given by name, the split of one input into several
// texts, and the run of a routine or a program's driver in which a
// util::ProgramExit is a clean refusal. Anything else that escapes (a crash,
// a sanitizer report, another exception, a hang) is left to libFuzzer as a
// finding.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A folder of this process under $TMPDIR (default /tmp), made at the first
// call and removed with its contents when the process exits normally.
const std::string& scratch_dir();

// Writes the bytes to scratch_dir()/name (replacing an earlier file) and
// returns the path.
std::string write_file(const std::string& name, std::string_view bytes);
// Removes scratch_dir()/name when it exists.
void remove_file(const std::string& name);
// The bytes of a file ("" when it cannot be read).
std::string read_file(const std::string& path);

// The input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the text at lines that hold exactly "%%" (the line ends of the
// separator lines are dropped); at most max_parts parts, the last one taking
// the rest.
std::vector<std::string> split_parts(std::string_view text, std::size_t max_parts);

// Every occurrence of from replaced by to.
std::string replace_all(std::string s, std::string_view from, std::string_view to);

// False for bytes that cfitsio should not be given in a fuzz run because
// its own header parser, not the suite's code, fails on them (cfitsio 4.2.0
// overflows a buffer on some non-ASCII header cards and sizes allocations
// from unparsed garbage when a structural keyword holds no integer): a
// header card with a byte outside printable ASCII (which FITS forbids), a
// BITPIX, NAXIS, NAXISn, PCOUNT, GCOUNT or TFIELDS whose value is not an
// integer, a header without its END card or without a keyword of its layout
// (BITPIX, NAXIS, each NAXISn; for a table also PCOUNT, GCOUNT, TFIELDS)
// or with the keywords FITS places first out of their places, which
// cfitsio reads on with values it never set, more than 999 axes or
// fields, a data size beyond 2^50 bytes, and bytes that cfitsio takes for a
// compressed file (it unpacks them itself, into a buffer sized by the
// file's own claim). Other bytes that do not begin like a FITS file pass.
bool fits_headers_standard(std::string_view bytes);

// Runs f. Returns the status of a util::ProgramExit that f threw (a clean
// refusal of the input), or nullopt when f returned.
std::optional<int> refusal(const std::function<void()>& f);

// Runs a program's driver in-process on the argument words (word 0 the
// program's name), as its main would but without run_program's catch-all:
// only util::ProgramExit is caught (its status returned; 0 when the driver
// returned).
int run_driver(const std::vector<std::string>& words, void (*driver)(int, char**));

// Resets every process-global state of the suite (testkit::reset_all_state)
// and cfitsio's error stack; standard input reads as empty (a prompt never
// waits).
void reset_common();

// A property of the run does not hold: prints what on standard error and
// aborts, so libFuzzer records the input.
[[noreturn]] void finding(const std::string& what);

}  // namespace fuzz
