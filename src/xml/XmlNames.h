#pragma once
#include <string_view>

namespace pw::dom {

// What createElement accepts: a non-empty name without characters that markup reserves.
inline bool IsValidName(std::string_view name) {
  if (name.empty()) return false;
  unsigned char first = static_cast<unsigned char>(name.front());
  if ((first >= '0' && first <= '9') || first == '-' || first == '.') return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'' || c == '/' ||
        c == '=' || c == '!' || c == '?') {
      return false;
    }
  }
  return true;
}

}  // namespace pw::dom
