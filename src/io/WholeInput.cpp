/*
 * Reads a named file, or standard input, whole into a string, and reports a failure as a message
 * that names what was read and where from.
 */
#include "io/WholeInput.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace pw {

std::optional<std::string> ReadWholeInput(const std::string& path, const std::string& what,
                                          std::string* error) {
  // A non-empty what gets a trailing space, so "the database" and "x.xml" give "cannot read the
  // database x.xml".
  const std::string named = what.empty() ? "" : what + " ";
  if (path == "-") {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
      *error = "cannot read " + named + "from standard input";
      return std::nullopt;
    }
    return text;
  }
  // errno is cleared first so that only a failure from this open adds a system reason.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + named + path;
    if (errno != 0) *error += std::string(": ") + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    *error = "cannot read " + named + path;
    return std::nullopt;
  }
  return std::move(text).str();
}

}  // namespace pw
