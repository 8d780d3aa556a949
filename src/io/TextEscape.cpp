/*
 * Escapes text that a target controls for each output form. A UTF-8 decoding loop turns control
 * characters, invalid bytes, direction marks and the backslash into visible escapes, and adds TSV
 * short forms or HTML character references on top. CSV first escapes as Terminal, then adds
 * formula protection and quoting. The site-database form writes only character references when
 * KeptExactly accepts the text, and otherwise falls back to Html.
 */
#include "io/TextEscape.h"

#include <cstdio>

#include "platform/TextEncoding.h"

namespace pw {
namespace {

void AppendFormatted(std::string* out, const char* format, unsigned value) {
  char escaped[12];
  std::snprintf(escaped, sizeof escaped, format, value);
  *out += escaped;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that change the direction of the text around them: a name could make another one
// read backwards.
bool IsDirectionControl(char32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The characters that mean markup, as character references.
bool AppendReference(std::string* out, char32_t c) {
  switch (c) {
    case '&':
      *out += "&amp;";
      return true;
    case '<':
      *out += "&lt;";
      return true;
    case '>':
      *out += "&gt;";
      return true;
    case '"':
      *out += "&quot;";
      return true;
    case '\'':
      *out += "&#39;";
      return true;
    default:
      return false;
  }
}

const char* ShortForm(char32_t c) {
  switch (c) {
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    default:
      return nullptr;
  }
}

// Terminal, Tsv and Html: the escapes the header lists, and the form's own additions.
void AppendWithEscapes(std::string* out, std::string_view text, TextForm form) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = 0;
    const std::size_t length = DecodeUtf8At(text, i, &point);
    // A byte that starts no valid sequence is shown alone and decoding resumes at the next byte,
    // so one bad byte does not swallow the bytes after it.
    if (length == 0) {
      AppendFormatted(out, "\\x%02x", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    i += length;
    if (IsControl(point)) {
      // Only Tsv has short forms; in every other form a tab becomes \x09.
      const char* shortForm = form == TextForm::Tsv ? ShortForm(point) : nullptr;
      if (shortForm != nullptr) {
        *out += shortForm;
        continue;
      }
      // A C1 control takes two bytes in UTF-8, so U+0085 shows as \xc2\x85.
      for (char byte : sequence) AppendFormatted(out, "\\x%02x", static_cast<unsigned char>(byte));
    } else if (IsDirectionControl(point)) {
      AppendFormatted(out, "\\u%04x", static_cast<unsigned>(point));
    } else if (point == '\\') {
      *out += "\\\\";
    } else if (form != TextForm::Html || !AppendReference(out, point)) {
      out->append(sequence);
    }
  }
}

// A spreadsheet takes a cell that starts with one of these as a formula (TAB and CR because
// some strip them first); a leading apostrophe makes it plain text.
bool StartsLikeFormula(std::string_view text) {
  // Example: "-1" is written as "'-1".
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

void AppendCsvCell(std::string* out, std::string_view text) {
  std::string cell = StartsLikeFormula(text) ? "'" : "";
  AppendWithEscapes(&cell, text, TextForm::Terminal);
  // Only a comma or a quote needs quoting; a raw newline never gets here, because Terminal
  // escaping has already written it as \x0a.
  if (cell.find_first_of(",\"") == std::string::npos) {
    *out += cell;
    return;
  }
  *out += '"';
  for (char c : cell) {
    // Doubles each quote, so a"b becomes "a""b".
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

}  // namespace

bool KeptExactly(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = 0;
    const std::size_t length = DecodeUtf8At(text, i, &point);
    // U+FFFE and U+FFFF are noncharacters that XML does not allow.
    if (length == 0 || IsControl(point) || point == 0xFFFE || point == 0xFFFF) return false;
    i += length;
  }
  return true;
}

void AppendEscaped(std::string* out, std::string_view text, TextForm form) {
  switch (form) {
    case TextForm::Csv:
      AppendCsvCell(out, text);
      return;
    case TextForm::SiteDatabase:
      if (!KeptExactly(text)) break;
      for (char c : text) {
        // Working byte by byte is enough, because the markup characters are ASCII and never appear
        // inside a multibyte UTF-8 sequence.
        if (!AppendReference(out, static_cast<unsigned char>(c))) *out += c;
      }
      return;
    case TextForm::Terminal:
    case TextForm::Tsv:
    case TextForm::Html:
      AppendWithEscapes(out, text, form);
      return;
  }
  // Reached when KeptExactly refuses a site-database text.
  AppendWithEscapes(out, text, TextForm::Html);
}

std::string Escaped(std::string_view text, TextForm form) {
  std::string out;
  // The input size is a lower bound, since no form writes fewer bytes than it reads.
  out.reserve(text.size());
  AppendEscaped(&out, text, form);
  return out;
}

}  // namespace pw
