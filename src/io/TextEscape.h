#pragma once
#include <string>
#include <string_view>

namespace pw {

// How an output shows a text that a target (or a file) controls. Every form but the site
// database's writes what could act on the reader as an escape, and escapes the backslash too,
// so that a shown \x1b is always the escape and never four characters of a name:
//   C0 controls and DEL                       \xNN
//   C1 controls (U+0080-U+009F)               their two bytes, \xc2\xNN
//   a byte that starts no UTF-8 character     \xNN
//   marks that turn the text around them      \uNNNN (U+200E, U+200F, U+202A-U+202E,
//                                             U+2066-U+2069)
//   the backslash                             \\ (two of them)
// Everything else is kept, so ordinary text reads as it is.
enum class TextForm {
  Terminal,  // the table, messages, and the text format on a terminal
  Tsv,       // as Terminal, with TAB, LF and CR as \t \n \r
  // As Terminal; a start a spreadsheet takes for a formula gets a leading ', and a cell with a
  // comma or a quote is quoted as RFC 4180 asks.
  Csv,
  Html,  // as Terminal, with & < > " ' as character references: for text and attribute values
  // An identifier a site database must keep exactly (an attribute value): only the character
  // references; a text that KeptExactly refuses is written as Html.
  SiteDatabase,
};

void AppendEscaped(std::string* out, std::string_view text, TextForm form);
std::string Escaped(std::string_view text, TextForm form);

// The form for messages on the standard error.
inline std::string TerminalSafe(std::string_view text) { return Escaped(text, TextForm::Terminal); }

// Whether a site database (XML, carried in the page's HTML) can hold the text exactly: not
// empty, well-formed UTF-8, no control characters, nor U+FFFE and U+FFFF.
bool KeptExactly(std::string_view text);

}  // namespace pw
