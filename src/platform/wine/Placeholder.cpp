// Not yet built: the Wine prefix reader replaces this file.
#include "platform/Backends.h"

namespace pw {
namespace {
class Unavailable final : public RegistryService {
 public:
  Result ConnectRegistry(const std::u16string&, RegKey*) override { return kErrorNotSupported; }
  Result EnumKey(RegKey, std::uint32_t, std::string*) override { return kErrorInvalidHandle; }
  Result OpenKey(RegKey, const std::string&, std::uint32_t, std::uint32_t, RegKey*) override {
    return kErrorInvalidHandle;
  }
  Result CloseKey(RegKey) override { return kErrorInvalidHandle; }
};
}  // namespace
std::unique_ptr<RegistryService> CreateLocalRegistry() { return std::make_unique<Unavailable>(); }
}  // namespace pw
