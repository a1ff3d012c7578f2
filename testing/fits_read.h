#pragma once
// Readers of the FITS files that tests make and programs write (header cards,
// keywords, a column, the HDU count), and small edits of such a file in
// place.
//
// On failure every reader here does the same: a file, HDU or column that
// cannot be read adds a (non-fatal) failure to the calling test naming the
// file, the HDU, the column where there is one and cfitsio's message, and the
// reader returns an empty result (hdu_count: -1). A keyword that is absent is
// no failure: its reader returns an empty optional.
#include <optional>
#include <string>
#include <vector>

#include "util/fits.h"

namespace testkit {

// Opens a file read-only at the named HDU (the primary when extname is
// empty). A failure fails the test as above; the handle is then empty, or
// still at the primary when only the HDU is missing.
util::FitsFile open_at(const std::string& path, const std::string& extname);

// All header cards of the named HDU (the primary when extname is empty).
std::vector<std::string> header_cards(const std::string& path, const std::string& extname);
// Keyword names of the cards, in order.
std::vector<std::string> header_keys(const std::string& path, const std::string& extname);
// The value text of a card (as written, quotes and all).
std::optional<std::string> card_value(const std::string& path, const std::string& extname,
                                      const std::string& key);
// The comment of a keyword.
std::optional<std::string> card_comment(const std::string& path, const std::string& extname,
                                        const std::string& key);
// A string keyword (long-string convention followed).
std::optional<std::string> read_string_key(const std::string& path, const std::string& extname,
                                           const std::string& key);
// A column of the named table as 32-bit reals, one value a row.
std::vector<float> read_float_column(const std::string& path, const std::string& extname,
                                     const std::string& column);
// Number of HDUs in the file.
int hdu_count(const std::string& path);

// ---- edits in place ----

// Sets one header card of HDU hdu (1 = primary) in the file's bytes, as a
// hand-edited file would have it: the first card of the same keyword name is
// replaced, or the card goes in before END when there is none. The card is
// written as given (padded to 80 characters), valid FITS or not; the header
// must have room for one more card when one is added.
void put_header_card(const std::string& path, int hdu, const std::string& card);

// Sets one value of a 32-bit real column in place (row from 1; 0 or below
// counts from the end: 0 is the last row). Fails the test on any cfitsio error.
void set_float_cell(const std::string& path, const std::string& extname, const std::string& column, long row,
                    float value);

// Cuts a FITS file short: keeps its first HDUs whole and only keep_bytes of
// the data unit of HDU number hdu (1 = primary), so that the headers of that
// HDU still read but its data do not.
void cut_fits_file_in_data_of(const std::string& path, int hdu, long long keep_bytes);

}  // namespace testkit
