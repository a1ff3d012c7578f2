#pragma once
// framepeek: bounding box of the pixels above 0.5 of a 2-D detector image,
// and its peak value.
#include <string>

#include "util/fits.h"

namespace framepeek {

struct Peek {
  long xmin, xmax, ymin, ymax;
  long long peak;
};

// The computation alone.
Peek bounding_box(const float* pixels, long nx, long ny);

// The computation with its five lines on standard output.
void do_imexam2_(const float* pixels, long nx, long ny);

// Reads the pixels of the open image and reports them.
void do_imexam_(const std::string& name, util::FitsFile& unit, long nx, long ny);

void driver(int argc, char** argv);

}  // namespace framepeek
