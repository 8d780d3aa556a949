#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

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
  void Wipe();
  const std::string& Value() const { return m_value; }

 private:
  std::string m_value;
};

enum class LineRead { Ok, TooLong, Failed };

// Reads a password up to the first line end, a byte at a time from next (1: a byte, 0: the end
// of the input, -1: a failure); the line end, CR LF or LF, is not part of the password.
LineRead ReadSecretLine(const std::function<int(char&)>& next, Secret& secret);

// Where a password comes from.
struct PasswordSources {
  std::function<const char*(const char*)> getEnv;  // getenv, or a test's
  std::function<void(const char*)> unsetEnv;       // unsetenv, or a test's
  // Asks on the terminal without echo; false with *error set when there is no terminal.
  std::function<bool(const std::string& prompt, Secret& secret, std::string* error)> askTerminal;
  int standardInput = 0;
};

inline constexpr char kPasswordVariable[] = "PLUGWARDEN_PASSWORD";

// Reads the first line of a password file ("-": standard input) into secret. *warning is set
// when others may read the file; *error when it cannot be read.
bool ReadPasswordFile(const std::string& path, int standardInput, Secret& secret,
                      std::string* warning, std::string* error);

// The password of userName: from the file when one is named, else the environment variable
// (removed from the environment afterwards), else the terminal.
bool ObtainPassword(const std::optional<std::string>& passwordFile, const std::string& userName,
                    const PasswordSources& sources, Secret& secret, std::string* warning,
                    std::string* error);

// Asks on the terminal (/dev/tty; the console on Windows) with the echo off.
bool AskTerminalPassword(const std::string& prompt, Secret& secret, std::string* error);

PasswordSources SystemPasswordSources();

// Zeroes memory in a way the compiler may not leave out.
void WipeBytes(void* data, std::size_t size);

}  // namespace pw
