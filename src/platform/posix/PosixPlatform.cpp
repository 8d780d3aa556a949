#include <memory>

#include "platform/Backends.h"
#include "platform/LocalFiles.h"
#include "platform/PlatformServices.h"
#include "platform/RoutingRegistry.h"
#include "platform/remote/RemoteServiceControl.h"
#include "platform/remote/RemoteTargetFiles.h"
#include "platform/remote/SmbConnectionTable.h"

namespace pw {
namespace {

// The Wine prefix's drives for this computer, administrative shares for the others.
class RoutingFiles final : public TargetFileService {
 public:
  RoutingFiles(TargetFileService& local, TargetFileService& remote)
      : m_local(local), m_remote(remote) {}
  std::unique_ptr<TargetFiles> Open(const std::string& machineName, Result* code,
                                    std::string* reason) override {
    return (machineName.empty() ? m_local : m_remote).Open(machineName, code, reason);
  }

 private:
  TargetFileService& m_local;
  TargetFileService& m_remote;
};

}  // namespace

PlatformServices& DefaultPlatform() {
  static std::unique_ptr<RegistryService> local = CreateLocalRegistry();
  static std::unique_ptr<RegistryService> remote = CreateRemoteRegistry();
  static RoutingRegistry registry(*local, *remote);
  static RemoteServiceControl serviceControl(ConnectionTable());
  static std::unique_ptr<TargetFileService> localFiles = CreateLocalFiles();
  static std::unique_ptr<TargetFileService> remoteFiles = CreateRemoteFiles(ConnectionTable());
  static RoutingFiles files(*localFiles, *remoteFiles);
  static PlatformServices services{registry,
                                   SmbConnections(),
                                   SystemMessages(),
                                   [](const NetworkSettings& settings) {
                                     ConnectionTable().Configure(SmbSettings{
                                         static_cast<int>(settings.timeoutMs),
                                         settings.port ? static_cast<int>(*settings.port) : 0});
                                   },
                                   &serviceControl,
                                   &files};
  return services;
}

}  // namespace pw
