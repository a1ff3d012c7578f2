#pragma once
// The check that a value taken from a calibration table or parameter is a
// finite number. A NaN or an infinity would spread through every
// interpolation and product that uses it and end up in the results, so the
// readers refuse it where it enters, with a message that says where it came
// from.
#include <cstddef>
#include <string>
#include <string_view>

namespace calib {

// Stops (exit status 1) when v is not finite: "column <column>, <item> <index>
// of <table> is <v>, not a finite number". table names the table with its
// file ("the AXAF_QE table of CCD 7 in qe.fits"); item is "row" for a column
// read row by row, "element" for a vector column of one row; an empty column
// leaves the "column" part out.
void require_finite(double v, std::string_view column, long index, std::string_view table,
                    std::string_view item = "row");

// The same for n values read as one column, the first being index first.
void require_finite(const float* v, std::size_t n, std::string_view column, std::string_view table,
                    std::string_view item = "row", long first = 1);
void require_finite(const double* v, std::size_t n, std::string_view column,
                    std::string_view table, std::string_view item = "row", long first = 1);

// The same for a keyword: "keyword <key> of <where> is <v>, not a finite number".
void require_finite_key(double v, std::string_view key, std::string_view where);

// The least QE or vignetting a table may hold: the real QE files carry a
// little negative noise near the absorption edges (down to -1.35e-5), and
// anything below this floor is no efficiency at all.
inline constexpr double kLeastEfficiency = -1e-4;

// Stops when v is not finite (as require_finite) or is no energy a table may
// hold (util::is_energy_kev): "column <column>, <item> <index> of <table> is
// <v>, not an energy of 0 to 1000 keV".
void require_energy(double v, std::string_view column, long index, std::string_view table,
                    std::string_view item = "row");
void require_energies(const float* v, std::size_t n, std::string_view column,
                      std::string_view table, std::string_view item = "row", long first = 1);

// Stops when one of n finite values lies outside lo <= v <= hi: "column
// <column>, <item> <index> of <table> is <v>, not <what>" (what says the
// range: "a QE of at least -0.0001").
void require_range(const float* v, std::size_t n, double lo, double hi, std::string_view what,
                   std::string_view column, std::string_view table, std::string_view item = "row",
                   long first = 1);
// The text of the least efficiency, for require_range's what.
std::string at_least_efficiency(std::string_view quantity);

// Stops when an axis of n values does not ascend strictly: "column <column>,
// <item> <k> of <table> is <v>, not above <item> <k-1> (<w>): the axis must
// ascend".
void require_ascending(const float* v, std::size_t n, std::string_view column, std::string_view table,
                       std::string_view item = "row", long first = 1);
void require_ascending(const double* v, std::size_t n, std::string_view column, std::string_view table,
                       std::string_view item = "row", long first = 1);

// Stops when a real parameter does not give a finite number in the precision
// it is kept in (1e308 read as a 32-bit real is an infinity): no product may
// carry such a value.
void require_finite_parameter(std::string_view name, double value);

}  // namespace calib
