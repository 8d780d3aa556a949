// Not yet built: the SMB connection table and winreg client replace this file.
#include "platform/Backends.h"

namespace pw {
namespace {
// Implements both the registry and the network interfaces without state: every override returns a
// fixed failure code and leaves its output arguments unwritten.
class Unavailable final : public RegistryService, public NetworkService {
 public:
  Result ConnectRegistry(const std::u16string&, RegKey*) override { return kErrorNotSupported; }
  // ConnectRegistry never hands out a key, so any key passed to these calls was not made here,
  // hence the invalid-handle result.
  Result EnumKey(RegKey, std::uint32_t, std::string*) override { return kErrorInvalidHandle; }
  Result OpenKey(RegKey, const std::string&, std::uint32_t, std::uint32_t, RegKey*) override {
    return kErrorInvalidHandle;
  }
  Result CloseKey(RegKey) override { return kErrorInvalidHandle; }
  Result AddConnection(const std::string&, std::optional<std::string_view>,
                       std::optional<std::string_view>, std::uint32_t) override {
    return kErrorNotSupported;
  }
  Result CancelConnection(const std::string&, std::uint32_t, bool) override {
    return kErrorNotConnected;
  }
};
}  // namespace
NetworkService& SmbConnections() {
  // A function-local static gives one shared instance, built thread-safely on the first call.
  static Unavailable service;
  return service;
}
// Since the object holds no state, a fresh instance per caller behaves the same as the shared one.
std::unique_ptr<RegistryService> CreateRemoteRegistry() { return std::make_unique<Unavailable>(); }
}  // namespace pw
