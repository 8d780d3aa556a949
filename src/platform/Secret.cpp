/*
 * Wipes memory through the platform's zeroing call, and keeps a password in one string whose
 * capacity is reserved at construction, so neither Append nor Assign ever reallocates; Assign and
 * the destructor zero the old text first.
 */
#include "platform/Secret.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#endif

namespace pw {

void Wipe(void* data, std::size_t size) {
  if (size == 0) return;
#ifdef _WIN32
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

Secret::Secret() { m_value.reserve(kMaxLength + 1); }

Secret::~Secret() { Wipe(); }

bool Secret::Append(char c) {
  if (m_value.size() >= kMaxLength) return false;
  m_value.push_back(c);
  return true;
}

bool Secret::Assign(std::string_view text) {
  Wipe();
  if (text.size() > kMaxLength) return false;
  m_value.append(text);  // within the reserved capacity: the buffer stays where it is
  return true;
}

void Secret::Wipe() {
  pw::Wipe(m_value.data(), m_value.size());
  m_value.clear();
}

}  // namespace pw
