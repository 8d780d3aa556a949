#include <memory>

#include "platform/Backends.h"
#include "platform/PlatformServices.h"
#include "platform/win32/Win32Network.h"
#include "platform/win32/Win32Registry.h"

namespace pw {

PlatformServices& DefaultPlatform() {
  // One advapi32 registry serves the local and remote computers alike.
  static Win32Registry registry;
  static Win32Network network;
  static PlatformServices services{
      registry, network, SystemMessages(),
      [](const NetworkSettings& settings) { network.SelectPort(settings.port); }};
  return services;
}

}  // namespace pw
