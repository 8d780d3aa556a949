/*
 * Reads a named file, or standard input, whole into a string and stops once the text exceeds a
 * byte limit. Both readers build an error message that names what was being read. They share
 * ReadAll for the chunked loop and LargerThan for the wording of the size.
 */
#include "platform/WholeInput.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace pw {
namespace {

// Reads to the end or past the limit; false when the stream failed.
bool ReadAll(std::istream& in, std::size_t limit, std::string* text, bool* tooLarge) {
  char buffer[65536];
  // The last, partial chunk makes read fail but still sets gcount, so the loop goes on while
  // either the read succeeded or some bytes arrived.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text->append(buffer, static_cast<std::size_t>(in.gcount()));
    // Reading stops as soon as the total passes the limit, so at most one chunk beyond the limit
    // is ever held.
    if (text->size() > limit) {
      *tooLarge = true;
      return true;
    }
  }
  return !in.bad();
}

std::string LargerThan(std::size_t limit) {
  // A limit that is a whole number of MiB reads as such, so the default gives "64 MiB"; any other
  // limit is given in bytes.
  return limit >= (1u << 20) && limit % (1u << 20) == 0
             ? "larger than " + std::to_string(limit >> 20) + " MiB"
             : "larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

std::optional<std::string> ReadWholeFileText(const std::string& path, const std::string& what,
                                             std::string* error, std::size_t limit) {
  const std::string named = "cannot read " + (what.empty() ? "" : what + " ") + path;
  errno = 0;
  // Names are UTF-8 text; on Windows a narrow name would be read in the system code page.
  std::ifstream file(std::filesystem::path(std::u8string(path.begin(), path.end())),
                     std::ios::binary);
  // errno was cleared before the stream opened, so a nonzero value here comes from that open.
  if (!file) {
    *error = named;
    if (errno != 0) *error += std::string(": ") + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  bool tooLarge = false;
  if (!ReadAll(file, limit, &text, &tooLarge)) {
    *error = named;
    return std::nullopt;
  }
  if (tooLarge) {
    *error = named + ": " + LargerThan(limit);
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> ReadWholeInput(const std::string& path, const std::string& what,
                                          std::string* error, std::size_t limit) {
  if (path != "-") return ReadWholeFileText(path, what, error, limit);
  const std::string named =
      "cannot read " + (what.empty() ? "" : what + " ") + "from standard input";
  std::string text;
  bool tooLarge = false;
  if (!ReadAll(std::cin, limit, &text, &tooLarge)) {
    *error = named;
    return std::nullopt;
  }
  if (tooLarge) {
    *error = named + ": " + LargerThan(limit);
    return std::nullopt;
  }
  return text;
}

}  // namespace pw
