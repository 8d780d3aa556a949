#pragma once
#include <optional>
#include <string>

namespace pw {

// The whole of a file ("-": standard input), or std::nullopt with *error saying why not: "cannot
// read WHAT PATH: reason" (WHAT may be empty).
std::optional<std::string> ReadWholeInput(const std::string& path, const std::string& what,
                                          std::string* error);

}  // namespace pw
