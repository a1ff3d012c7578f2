#pragma once
// The leveled message layer of the response-file routines. Informational
// lines appear only when the caller's chatter level reaches their threshold;
// warning blocks are gated the same way; error blocks always appear. Every
// line goes to standard output.
//
// Texts are blank-padded fields: the layout works on the whole length of the
// view handed in, not on its significant text, so a short text handed over in
// an 80-character field (see field()) prints as its line and an empty line.
#include <cstdio>
#include <string>
#include <string_view>

namespace respio {

// The text blank-padded (or cut) to a field of the given width.
std::string field(std::string_view text, std::size_t width);

// One line: the text without its trailing blanks (an empty line when blank).
void fxwrite_(std::string_view text, std::FILE* unit);
void fcecho_(std::string_view text);

// wtout_ when chatter >= threshold.
void wtinfo_(int chatter, int threshold, int level, std::string_view text);
// Prefixed lines wrapped at 80 columns; level 0, 1, 2 or deeper.
void wtout_(int level, std::string_view text);
// Warning block when chatter >= threshold.
void wtwarm_(std::string_view name, std::string_view version, int chatter, int threshold,
             std::string_view text);
// Error block, always.
void wterrm_(std::string_view name, std::string_view version, std::string_view text);
// When status != 0: error block, then the FITS line.
void wtferr_(std::string_view name, std::string_view version, int status, std::string_view text);
// When status != 0 and chatter >= threshold: warning block, then the FITS line.
void wtfwrn_(std::string_view name, std::string_view version, int chatter, int threshold,
             int status, std::string_view text);

// Every blank and tab removed, the rest left-justified.
void crmvlbk_(std::string& text);
void crmvblk_(std::string& text);

// The FITS line of a status: "fitsio", the library version, " error message: "
// and the library's text for the status.
std::string fits_status_line(int status);

}  // namespace respio
