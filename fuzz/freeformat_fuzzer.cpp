// The free-format record reader: the next k numbers, separated by blanks,
// tabs or commas, continuing onto further lines.
//
// Input: the first byte chooses k (1..8); the rest is the text, read as
// records until one does not give k numbers, and as one text. The bytes
// after the first also make a double and a float, whose free-format text
// must read back as the same value, and whose fixed-format fields must be
// exactly as wide as asked.
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "util/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int k = 1 + data[0] % 8;
  const std::string text(fuzz::as_text(data + 1, size - 1));
  std::vector<double> values;
  fuzz::refusal([&] {
    std::istringstream in(text);
    for (int records = 0; records < 1000 && util::read_free_record(in, k, values); ++records)
      if (values.size() != static_cast<std::size_t>(k)) fuzz::finding("a record without k numbers");
  });
  fuzz::refusal([&] {
    if (util::read_free_numbers(text, k, values) && values.size() != static_cast<std::size_t>(k))
      fuzz::finding("a text record without k numbers");
  });
  if (size >= 1 + sizeof(double)) {
    double d;
    float f;
    std::memcpy(&d, data + 1, sizeof d);
    std::memcpy(&f, data + 1, sizeof f);
    if (std::isfinite(d) && (!util::read_free_numbers(util::free_number(d), 1, values) ||
                             values[0] != d))
      fuzz::finding("the free-format text of a double does not read back: " + util::free_number(d));
    if (std::isfinite(f) && (!util::read_free_numbers(util::free_number(f), 1, values) ||
                             static_cast<float>(values[0]) != f))
      fuzz::finding("the free-format text of a float does not read back: " + util::free_number(f));
    const int w = 1 + data[0] % 24;
    const int m = data[size - 1] % 12;
    long long i;
    std::memcpy(&i, data + 1, sizeof i);
    if (util::fmt_i(i, w, m).size() != static_cast<std::size_t>(w) ||
        util::fmt_f(d, w, m).size() != static_cast<std::size_t>(w))
      fuzz::finding("a fixed-format field of the wrong width");
  }
  return 0;
}
