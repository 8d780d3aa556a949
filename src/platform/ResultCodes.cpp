/*
 * Renders a code as eight uppercase hex digits, for example 234 as 0x000000EA.
 */
#include "platform/ResultCodes.h"

#include <cstdio>

namespace pw {

std::string FormatResultCode(Result code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

}  // namespace pw
