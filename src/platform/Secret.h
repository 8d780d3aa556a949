#pragma once
// Secrets in memory: one way to overwrite them, and a password buffer that leaves no copy behind.
#include <cstddef>
#include <string>
#include <string_view>

namespace pw {

// Zeroes memory in a way the compiler may not leave out (the buffer is about to be freed or
// reused, which it could otherwise see as making the stores dead).
void Wipe(void* data, std::size_t size);

// Zeroes a container's elements; its size is left as it was.
template <typename Container>
void Wipe(Container& c) {
  if (!c.empty()) Wipe(c.data(), c.size() * sizeof(c[0]));
}

// A password held in one buffer that never moves (its capacity is fixed up front, so no copy
// is left behind by a reallocation) and is zeroed when it is no longer needed.
class Secret {
 public:
  static constexpr std::size_t kMaxLength = 1023;

  Secret();
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // false when the password would grow beyond kMaxLength.
  bool Append(char c);
  // Replaces the password; false, and left empty, when text is longer than kMaxLength.
  bool Assign(std::string_view text);
  void Wipe();
  const std::string& Value() const { return m_value; }

 private:
  std::string m_value;
};

}  // namespace pw
