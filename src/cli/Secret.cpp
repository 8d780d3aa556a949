/*
 * Gets the password from one of three sources and reads it into a Secret: the named file (or
 * standard input) first, otherwise the environment variable, otherwise a prompt on the terminal.
 * ReadSecretLine does the byte-by-byte line reading that the file and terminal readers use.
 */
#include "cli/Secret.h"

#include <optional>

namespace pw {

bool ObtainPassword(const std::optional<std::string>& passwordFile, const std::string& userName,
                    const PasswordSources& sources, Secret& secret, std::string* warning,
                    std::string* error) {
  if (passwordFile) {
    return ReadPasswordFile(*passwordFile, sources.standardInput, secret, warning, error);
  }
  if (const char* value = sources.getEnv(kPasswordVariable)) {
    // The variable is copied one character at a time into the Secret, so a value longer than
    // Secret::kMaxLength fails as soon as Append refuses a character.
    for (const char* p = value; *p != '\0'; ++p) {
      if (!secret.Append(*p)) {
        secret.Wipe();
        *error = std::string("the password in ") + kPasswordVariable + " is longer than " +
                 std::to_string(Secret::kMaxLength) + " characters";
        return false;
      }
    }
    // Nothing we start should inherit it.
    sources.unsetEnv(kPasswordVariable);
    return true;
  }
  return sources.askTerminal("Password for " + userName + ": ", secret, error);
}

LineRead ReadSecretLine(const std::function<int(char&)>& next, Secret& secret) {
  char c = 0;
  bool carriageReturn = false;
  LineRead result = LineRead::Ok;
  // A CR is held back rather than stored. It is dropped when LF or the end of input follows it,
  // and stored before the next byte otherwise: "ab\r\n" gives "ab", while "a\rb" gives "a\rb".
  while (true) {
    int got = next(c);
    if (got < 0) {
      result = LineRead::Failed;
      break;
    }
    if (got == 0 || c == '\n') break;
    if (carriageReturn && !secret.Append('\r')) {
      result = LineRead::TooLong;
      break;
    }
    carriageReturn = c == '\r';
    if (!carriageReturn && !secret.Append(c)) {
      result = LineRead::TooLong;
      break;
    }
  }
  // Clears the last byte read from the local variable.
  c = 0;
  return result;
}

}  // namespace pw
