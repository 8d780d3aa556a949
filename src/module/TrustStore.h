#pragma once
// The roots a signature's chain may end in, from a PEM file the user gives (--trust-store).
#include <memory>
#include <string>
#include <string_view>

namespace pw {

class TrustStore {
 public:
  virtual ~TrustStore() = default;
  // Every CERTIFICATE block of the text; null, with *error set, when there is none or one
  // cannot be read (a store that silently lost a root would judge wrongly).
  static std::unique_ptr<TrustStore> FromPem(std::string_view pem, std::string* error);
};

}  // namespace pw
