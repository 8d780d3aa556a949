#include <memory>

#include "platform/Backends.h"
#include "platform/PlatformServices.h"
#include "platform/RoutingRegistry.h"

namespace pw {

PlatformServices& DefaultPlatform() {
  static std::unique_ptr<RegistryService> local = CreateLocalRegistry();
  static std::unique_ptr<RegistryService> remote = CreateRemoteRegistry();
  static RoutingRegistry registry(*local, *remote);
  static PlatformServices services{registry, SmbConnections(), SystemMessages()};
  return services;
}

}  // namespace pw
