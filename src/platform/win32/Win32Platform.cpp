#include <memory>

#include "platform/LocalFiles.h"
#include "platform/PlatformServices.h"
#include "platform/win32/Win32Network.h"
#include "platform/win32/Win32Registry.h"
#include "platform/win32/Win32ServiceControl.h"

namespace pw {
namespace {

// One advapi32 registry serves the local and remote computers alike, over the system's own
// connections. Its client has no timeout of ours to take.
class Win32Platform final : public Platform {
 public:
  explicit Win32Platform(const NetworkSettings& settings)
      : m_network(settings.port),
        m_registry(
            [this](std::string_view machine) { return m_network.HoldsIpcConnection(machine); }),
        m_files(CreateLocalFiles()),
        m_services{m_registry, m_network, SystemMessages(), &m_serviceControl, m_files.get()} {}

  PlatformServices& Services() override { return m_services; }

 private:
  Win32Network m_network;
  Win32Registry m_registry;
  Win32ServiceControl m_serviceControl;
  // \\HOST\C$ on the system's connection for remote computers.
  std::unique_ptr<TargetFileService> m_files;
  PlatformServices m_services;
};

}  // namespace

std::unique_ptr<Platform> MakePlatform(const NetworkSettings& settings) {
  return std::make_unique<Win32Platform>(settings);
}

PlatformServices& DefaultPlatform() {
  static const std::unique_ptr<Platform> platform = MakePlatform(NetworkSettings{});
  return platform->Services();
}

}  // namespace pw
