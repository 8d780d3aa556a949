/*
 * Checks whether text names a computer, either as a four-part dotted decimal address or as a host
 * name, and picks out the two addresses that name no computer. Both checkers walk the text one
 * dot-separated part at a time, using find and substr.
 */
#include "platform/TargetNames.h"

#include <charconv>

namespace pw {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool IsDottedDecimal(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // An empty part catches a leading, trailing or doubled dot, as in "1..2.3"; four or more
    // digits could not fit in 255 anyway.
    if (part.empty() || part.size() > 3) return false;
    for (char c : part) {
      if (!IsDigit(c)) return false;
    }
    if (part.size() > 1 && part[0] == '0') return false;
    unsigned value = 0;
    // The part is one to three digits by now, so from_chars cannot fail or overflow; "256" reads
    // as 256 and is refused below.
    std::from_chars(part.data(), part.data() + part.size(), value);
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "1.2.3" or "1.2.3.4.5" passes every part check but fails here.
  return parts == 4;
}

bool IsHostName(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);  // a fully qualified name
  if (text.empty() || text.size() > 253) return false;
  bool allNumeric = true;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view label =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '_') return false;
      if (!IsDigit(c)) allNumeric = false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A name of digits and dots alone, such as "10.0.0", is never a host name, even though it also
  // fails the address rule.
  return !allNumeric;
}

bool IsTargetName(std::string_view text) { return IsDottedDecimal(text) || IsHostName(text); }

const char* NoComputerReason(std::string_view text) {
  if (text == "0.0.0.0") return "0.0.0.0 is the unspecified address and names no computer";
  if (text == "255.255.255.255") {
    return "255.255.255.255 is the broadcast address and names no computer";
  }
  return nullptr;
}

}  // namespace pw
