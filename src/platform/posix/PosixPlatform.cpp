#include <memory>

#include "platform/Backends.h"
#include "platform/PlatformServices.h"
#include "platform/RoutingRegistry.h"
#include "platform/remote/RemoteServiceControl.h"
#include "platform/remote/SmbConnectionTable.h"

namespace pw {

PlatformServices& DefaultPlatform() {
  static std::unique_ptr<RegistryService> local = CreateLocalRegistry();
  static std::unique_ptr<RegistryService> remote = CreateRemoteRegistry();
  static RoutingRegistry registry(*local, *remote);
  static RemoteServiceControl serviceControl(ConnectionTable());
  static PlatformServices services{registry, SmbConnections(), SystemMessages(),
                                   [](const NetworkSettings& settings) {
                                     ConnectionTable().Configure(SmbSettings{
                                         static_cast<int>(settings.timeoutMs),
                                         settings.port ? static_cast<int>(*settings.port) : 0});
                                   },
                                   &serviceControl};
  return services;
}

}  // namespace pw
