#include <memory>

#include "platform/Backends.h"
#include "platform/LocalFiles.h"
#include "platform/PlatformServices.h"
#include "platform/RoutingRegistry.h"
#include "platform/remote/RemoteRegistry.h"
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

SmbSettings SmbSettingsFor(const NetworkSettings& settings) {
  return SmbSettings{static_cast<int>(settings.timeoutMs),
                     settings.port ? static_cast<int>(*settings.port) : 0};
}

// The Wine prefix for this computer; our own SMB client for the others, its registry, service
// control and files on the sessions of one table.
class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(const NetworkSettings& settings)
      : m_table(SmbSettingsFor(settings)),
        m_localRegistry(CreateLocalRegistry()),
        m_remoteRegistry(m_table),
        m_registry(*m_localRegistry, m_remoteRegistry),
        m_serviceControl(m_table),
        m_localFiles(CreateLocalFiles()),
        m_remoteFiles(CreateRemoteFiles(m_table)),
        m_files(*m_localFiles, *m_remoteFiles),
        m_services{m_registry, m_table, SystemMessages(), &m_serviceControl, &m_files} {}

  PlatformServices& Services() override { return m_services; }

 private:
  SmbConnectionTable m_table;  // first made, last gone: every remote service holds on to it
  std::unique_ptr<RegistryService> m_localRegistry;
  RemoteRegistry m_remoteRegistry;
  RoutingRegistry m_registry;
  RemoteServiceControl m_serviceControl;
  std::unique_ptr<TargetFileService> m_localFiles;
  std::unique_ptr<TargetFileService> m_remoteFiles;
  RoutingFiles m_files;
  PlatformServices m_services;
};

}  // namespace

std::unique_ptr<Platform> MakePlatform(const NetworkSettings& settings) {
  return std::make_unique<PosixPlatform>(settings);
}

PlatformServices& DefaultPlatform() {
  static const std::unique_ptr<Platform> platform = MakePlatform(NetworkSettings{});
  return platform->Services();
}

}  // namespace pw
