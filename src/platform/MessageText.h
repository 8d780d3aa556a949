#pragma once
#include <string>

#include "platform/ResultCodes.h"

namespace pw {

// FormatMessage for result codes: the text of a code, or empty text when the service has none.
class MessageTextService {
 public:
  virtual ~MessageTextService() = default;
  virtual std::string FormatMessageText(Result code) const = 0;
};

// The text a user sees for a code: the service's text, or one that names the code when the
// service has none.
std::string MessageTextOrCode(const MessageTextService& messages, Result code);

// The texts of the program's own codes (kPw...), the same on every platform; empty text for
// any other code.
std::string OwnMessageText(Result code);

}  // namespace pw
