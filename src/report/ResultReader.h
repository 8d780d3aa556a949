#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "report/FleetReport.h"

namespace pw {

// Reads plugwarden-scan's json (one document, {"targets": [...]}, laid out or not) or jsonl (one
// target a line; lines end at LF only, since a string may hold U+2028 and other separators
// raw) and appends its targets. Fields the reader does not know are ignored. Anything that is
// not a result refuses the whole text: "NAME:LINE: reason", and nothing is appended.
std::string ReadResultText(std::string_view text, const std::string& name,
                           std::vector<FleetTarget>& targets);

}  // namespace pw
