/*
 * Resolves file names to the device and inode behind them, keeps the run's inputs in one
 * process-wide list, and ends the run when an output is one of those files. A name passes through
 * fits_disk_path and identity_of to a FileIdentity, which note_input stores and
 * refuse_output_over_inputs compares. An input has to be noted before the output is checked, or
 * only the names in also can reveal the clash.
 */
#include "util/run_files.h"

#include <fitsio.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "util/messages.h"

namespace util {

std::optional<FitsNameParts> parse_fits_name(const std::string& name, int& status) {
  if (status != 0) return std::nullopt;
  if (name.size() >= FLEN_FILENAME) {
    status = URL_PARSE_ERROR;
    return std::nullopt;
  }
  char urltype[FLEN_FILENAME], infile[FLEN_FILENAME], outfile[FLEN_FILENAME];
  char extspec[FLEN_FILENAME], rowfilter[FLEN_FILENAME], binspec[FLEN_FILENAME];
  char colspec[FLEN_FILENAME];
  std::string copy = name;
  if (fits_parse_input_url(copy.data(), urltype, infile, outfile, extspec, rowfilter, binspec,
                           colspec, &status) != 0)
    return std::nullopt;
  return FitsNameParts{urltype, infile, outfile, extspec, rowfilter, binspec, colspec};
}

std::string fits_disk_path(const std::string& name) {
  struct stat st;
  // Tested before parsing, so an existing file whose own name holds brackets is not cut at them.
  if (::stat(name.c_str(), &st) == 0) return name;
  int status = 0;
  const std::optional<FitsNameParts> parts = parse_fits_name(name, status);
  if (!parts || parts->urltype != "file://") return std::string();
  std::string path = parts->infile;
  // cfitsio's disk driver expands "~/" from HOME and "~user/" from the
  // system's record of that user itself.
  if (path.empty() || path[0] != '~') return path;
  const std::size_t slash = path.find('/');
  if (slash == std::string::npos) return path;
  const char* home = nullptr;
  // In "~/ev.fits" the slash is at 1 and HOME applies; in "~user/ev.fits" it is at 5, so substr(1,
  // 4) gives "user".
  if (slash == 1) {
    home = std::getenv("HOME");
  } else if (const passwd* user = ::getpwnam(path.substr(1, slash - 1).c_str())) {
    home = user->pw_dir;
  }
  // With no home folder found, the path keeps its tilde.
  if (home && *home) path = std::string(home) + path.substr(slash);
  return path;
}

std::optional<FileIdentity> identity_of(const std::string& name) {
  const std::string path = fits_disk_path(name);
  if (path.empty()) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

RunFiles& run_files() {
  static RunFiles files;
  return files;
}

void reset_run_files_for_tests() { run_files() = RunFiles(); }

void note_input(const std::string& name) {
  const std::optional<FileIdentity> id = identity_of(name);
  if (!id) return;
  // A file noted twice keeps its first name, which the error message then quotes.
  for (const RunInput& in : run_files().inputs)
    if (in.id == *id) return;
  run_files().inputs.push_back({*id, name});
}

void refuse_output_over_inputs(const std::string& output, const std::vector<std::string>& also) {
  const std::optional<FileIdentity> out = identity_of(output);
  // An output that does not exist yet has no inode to compare.
  if (!out) return;
  for (const RunInput& in : run_files().inputs)
    if (in.id == *out)
      exiterror_("output file " + output + " is the same file as the input " + in.name);
  // out holds a value here, so a name without a file never matches.
  for (const std::string& name : also)
    if (identity_of(name) == out)
      exiterror_("output file " + output + " is the same file as the input " + name);
}

bool open_text_input(const std::string& path, std::ifstream& in) {
  // Noted before opening, so an existing file that fails to open still counts as an input.
  note_input(path);
  in.open(path);
  struct stat st;
  return in.is_open() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void refuse_directory_output(const std::string& path) {
  // stat follows symbolic links, so a link to a directory is refused too; a path that does not
  // exist passes.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    exiterror_("output file " + path + " is a directory");
}

}  // namespace util
