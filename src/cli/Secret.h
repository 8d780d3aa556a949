#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Secret.h"

namespace pw {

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

}  // namespace pw
