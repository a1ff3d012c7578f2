#pragma once
// The files a run reads, so that no output can replace one of them.
//
// Every reader records the file it opens (FitsFile::open* do it themselves;
// text readers call note_input). An output is then checked against the
// files, not the names: "ev.fits+1", "file://ev.fits", "~/ev.fits" and a
// symbolic link all name the same inode.
#include <sys/types.h>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace util {

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A name in cfitsio's extended syntax split into its parts, as cfitsio
// splits it ("file://", "ev.fits", "", "EVENTS", "ENERGY<0", "", "" for
// "ev.fits[EVENTS][ENERGY<0]"). Empty with status set (URL_PARSE_ERROR for a
// name too long for cfitsio) when it does not parse.
struct FitsNameParts {
  std::string urltype, infile, outfile, extspec, rowfilter, binspec, colspec;
};
std::optional<FitsNameParts> parse_fits_name(const std::string& name, int& status);

// The disk path a name in cfitsio's syntax opens: extended syntax ("[GTI]",
// "+1", "(out.fits)") and "file://" removed, a leading "~/" expanded from
// HOME and "~user/" to that user's home folder, as cfitsio opens them. A name that exists on disk as written is taken whole. Empty for
// names that are not disk files (mem://, stdin, ...).
std::string fits_disk_path(const std::string& name);

// The file that name (cfitsio syntax) opens; empty when there is none.
std::optional<FileIdentity> identity_of(const std::string& name);

struct RunInput {
  FileIdentity id;
  std::string name;  // as the run was given it
};

struct RunFiles {
  std::vector<RunInput> inputs;
};
RunFiles& run_files();
void reset_run_files_for_tests();

// Records a file the run reads (a FITS name in cfitsio syntax, or a plain
// path). Names that open no disk file are ignored.
void note_input(const std::string& name);

// Opens a text input for reading and records it (note_input). False when it
// cannot be opened, and for a folder, which opens as a stream that reads as
// empty and would pass for a file with nothing in it.
bool open_text_input(const std::string& path, std::ifstream& in);

// Stops with "ERROR: output file ... is the same file as the input ..." and
// status 1 when output is the same file as any recorded input or any of
// `also` (names in cfitsio syntax).
void refuse_output_over_inputs(const std::string& output,
                               const std::vector<std::string>& also = {});

// Stops with a message and status 1 when path names a directory: an output
// never replaces or removes one.
void refuse_directory_output(const std::string& path);

}  // namespace util
