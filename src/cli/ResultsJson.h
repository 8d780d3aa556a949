#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cli/TargetResult.h"

namespace pw {

// The json format: {"targets":[…]} and a line end.
std::string ResultsJson(const std::vector<TargetResult>& results);

// One target's line of the jsonl format, its line end included: the object the json format has
// for it in "targets", so both read alike. A newline inside a text is always escaped.
std::string JsonLine(const TargetResult& result);

// A text as a JSON string literal, written as every string of the results is.
std::string JsonStringLiteral(std::string_view text);

}  // namespace pw
