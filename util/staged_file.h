#pragma once
// A new file made beside its final name and put in place only when whole.
#include <string>

namespace util {

// The folder and last component of a path ("." for a bare name).
std::string folder_of(const std::string& path);
std::string base_of(const std::string& path);

// A file made in a private folder (mkdtemp) beside its final name, so that
// it is on the same file system and nobody else can reach it; renamed over
// the final name by commit(), otherwise removed with its folder. A file
// created there the ordinary way gets the usual mode (0666 less the umask).
class StagedFile {
 public:
  StagedFile() = default;
  // Stops (status 1) when final_name is a directory. ok() is false when the
  // private folder cannot be made (errno says why).
  explicit StagedFile(std::string final_name);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&& o) noexcept;

  bool ok() const { return !path_.empty(); }
  // Where the file is made.
  const std::string& path() const { return path_; }
  const std::string& final_name() const { return final_; }
  // Renames the file over the final name; false (errno set) when the rename
  // fails. The private folder goes either way. The callers refuse an output
  // over an input before they commit.
  bool commit();
  // Removes the file and the folder; the final name is untouched.
  void discard();

 private:
  std::string final_, dir_, path_;
};

// Writes text into a file that does not exist yet; false (errno set) when it
// cannot be written whole.
bool write_new_file(const std::string& path, const std::string& text);
// Copies the bytes of from into a file to that does not exist yet; false
// (errno set) on any failure.
bool copy_new_file(const std::string& from, const std::string& to);

}  // namespace util
