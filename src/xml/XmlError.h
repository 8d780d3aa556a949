#pragma once
#include <stdexcept>
#include <string>

#include "platform/ResultCodes.h"

namespace pw {

// Raised by XmlNavigator when the DOM reports a failure or a needed position is absent.
// Whoever runs a whole command (the scan run) catches it and reports it; see ScanRun.
class XmlError : public std::runtime_error {
 public:
  XmlError(Result code, const std::string& what) : std::runtime_error(what), m_code(code) {}
  Result Code() const noexcept { return m_code; }

 private:
  Result m_code;
};

}  // namespace pw
