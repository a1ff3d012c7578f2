#pragma once
// Absolute-path resolution of an output name, before the name is replaced.
#include <string>

namespace islandtools {

// The absolute path of a file name through realpath. A name with no file yet
// is created empty for the resolution and removed again. When the name cannot
// be resolved: "name: <system text>" on standard error and exit status 255.
std::string get_absolute_path_(const std::string& name);

}  // namespace islandtools
