// The spectrum extractor's region descriptions ("circle 10 10 3 2" lines and
// the viewers' "circle(10,10,3)" style) painted onto a region image.
//
// Input: a first line "nx ny" (the image size, 1..256 each; 32 x 32 when it
// does not read), then the description. It is painted twice: as a text read
// from memory and as a file named by "file:" and its path.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "programs/photbinner/make_region_image.h"

namespace {

long size_from(const char*& p) {
  char* end = nullptr;
  const long v = std::strtol(p, &end, 10);
  if (end == p || v < 1 || v > 256) return 32;
  p = end;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_common();
  const std::string text(fuzz::as_text(data, size));
  const std::size_t eol = text.find('\n');
  const std::string head = text.substr(0, eol);
  const std::string description = eol == std::string::npos ? std::string() : text.substr(eol + 1);
  const char* p = head.c_str();
  const long nx = size_from(p);
  const long ny = size_from(p);

  // Exactly nx * ny pixels, so that a write outside the image is reported.
  std::vector<short> image(static_cast<std::size_t>(nx * ny));
  // A text without a blank or "(" names a file: paint only texts that the
  // routine reads from memory this way, never a path made by the fuzzer.
  if (description.find(' ') != std::string::npos || description.find('(') != std::string::npos)
    fuzz::refusal([&] {
      photbinner::make_region_image_(image.data(), static_cast<int>(nx), static_cast<int>(ny),
                                     description, 0);
    });
  const std::string path = fuzz::write_file("region.reg", description);
  fuzz::refusal([&] {
    photbinner::make_region_image_(image.data(), static_cast<int>(nx), static_cast<int>(ny),
                                   "file:" + path, 7);
  });
  return 0;
}
