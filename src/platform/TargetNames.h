#pragma once
#include <string_view>

namespace pw {

// The one rule for what names a computer to scan, used by the command line's parser and by the
// SMB layer alike.

// Four numbers 0-255 with no leading zeros ("010" is octal to some resolvers).
bool IsDottedDecimal(std::string_view text);

// Labels of letters, digits, '-' and '_' (NetBIOS names may hold '_'), 1-63 characters each and
// not starting or ending with '-', at most 253 in all, an optional final dot. Digits and dots
// alone are meant as an address, so they are not a host name.
bool IsHostName(std::string_view text);

// An address in dotted decimal form or a host name.
bool IsTargetName(std::string_view text);

// 0.0.0.0 (what an empty address entry reads) and 255.255.255.255 name no computer: a
// connection to them reaches this computer or nobody. Null when text is not one of them, else
// the reason, for the command line to show.
const char* NoComputerReason(std::string_view text);

}  // namespace pw
