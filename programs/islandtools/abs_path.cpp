/*
 * Resolves an output name to an absolute path with realpath, which needs an existing file, so a
 * missing one is created empty for the call and unlinked straight after.
 */
#include "programs/islandtools/abs_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/messages.h"

namespace islandtools {

std::string get_absolute_path_(const std::string& name) {
  bool created = false;
  if (access(name.c_str(), F_OK) != 0) {
    // O_EXCL: never truncate a file that appeared meanwhile.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      created = true;
      close(fd);
    }
  }
  char resolved[PATH_MAX];
  const char* r = realpath(name.c_str(), resolved);
  // Saved before unlink, which may overwrite errno and change the reported reason.
  const int err = errno;
  if (created) unlink(name.c_str());
  if (r == nullptr) {
    util::say_err(name + ": " + std::strerror(err));
    util::stop(255);
  }
  return std::string(resolved);
}

}  // namespace islandtools
