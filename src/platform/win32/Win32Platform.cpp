#include <memory>

#include "platform/Backends.h"
#include "platform/LocalFiles.h"
#include "platform/PlatformServices.h"
#include "platform/win32/Win32Network.h"
#include "platform/win32/Win32Registry.h"
#include "platform/win32/Win32ServiceControl.h"

namespace pw {

PlatformServices& DefaultPlatform() {
  // One advapi32 registry serves the local and remote computers alike.
  static Win32Network network;
  static Win32Registry registry(
      [](std::string_view machine) { return network.HoldsIpcConnection(machine); });
  static Win32ServiceControl serviceControl;
  // \\HOST\C$ on the system's connection for remote computers.
  static std::unique_ptr<TargetFileService> files = CreateLocalFiles();
  static PlatformServices services{
      registry,         network,
      SystemMessages(), [](const NetworkSettings& settings) { network.SelectPort(settings.port); },
      &serviceControl,  files.get()};
  return services;
}

}  // namespace pw
