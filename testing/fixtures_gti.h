#pragma once
// GTI tables (FITS, with or without MJDREF, columns named as given, after an
// empty primary or one with a few keywords) and GTI text files, and readers
// of both as the light-curve cleaner writes them.
#include <string>
#include <utility>
#include <vector>

#include "testing/testkit.h"

namespace testkit {

// The usual mission reference (1998 January 1).
inline constexpr double kMjdRef1998 = 50814.0;

}  // namespace testkit

namespace testkit::gti {

using GtiPairs = std::vector<std::pair<double, double>>;

// A GTI table (START, STOP) in extension GTI after an empty primary.
void write_gti(const std::string& path, const std::vector<double>& start,
               const std::vector<double>& stop);

// A GTI file: empty primary, a table named extname with START, STOP (or the
// given column names) and MJDREF.
void write_gti_file(const std::string& path, const std::vector<double>& start,
                    const std::vector<double>& stop, double mjdref = kMjdRef1998,
                    const std::string& extname = "GTI", const std::string& startname = "START",
                    const std::string& stopname = "STOP", bool with_mjdref = true);

// A GTI file: primary HDU with a few keywords, then a GTI table (START, STOP).
void write_gti_fits(const std::string& path, const GtiPairs& gti, const std::string& extname = "GTI");
// A text GTI file, one "start stop" line per interval.
std::string gti_text(const GtiPairs& gti);

// The START/STOP rows of a FITS GTI table (name in cfitsio's extended syntax).
GtiPairs read_gti_fits(const std::string& name);
// The intervals of a text GTI file written by the cleaner.
GtiPairs read_gti_text(const std::string& path);

}  // namespace testkit::gti
