#pragma once
#include <memory>
#include <string>

#include "platform/ServiceControl.h"
#include "platform/remote/SmbConnectionTable.h"

namespace pw {

// The service control manager of a remote machine over a \svcctl pipe of the session that the
// connection table holds for it: the scan's own login, so no password is needed again.
class RemoteServiceControl final : public ServiceControlService {
 public:
  explicit RemoteServiceControl(SmbConnectionTable& connections) : m_connections(connections) {}
  Result OpenService(const std::string& machine, const std::string& serviceName,
                     std::unique_ptr<ServiceHandle>* service) override;

 private:
  SmbConnectionTable& m_connections;
};

// Opens serviceName through the service control manager of machine, over binding (a bound
// \svcctl pipe), with the rights to read and change its start type, start and stop it.
Result OpenServiceOver(std::shared_ptr<RpcBinding> binding, const std::string& machine,
                       const std::string& serviceName, std::unique_ptr<ServiceHandle>* service);

}  // namespace pw
