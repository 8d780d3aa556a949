/*
 * Opens a service on a remote machine through the service control manager reached over the
 * machine's \svcctl binding. OpenService finds the session and its binding in the connection
 * table; OpenServiceOver then opens the manager and the service in two calls and wraps both
 * handles in a RemoteService. That object holds the binding for as long as it lives and closes
 * both handles in one flight when destroyed. Its first QueryState fetches the configuration in the
 * same round trip and keeps it for one QueryStartType; any later single call drops that copy.
 */
#include "platform/remote/RemoteServiceControl.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/TextEncoding.h"
#include "platform/rpc/ScmrStubs.h"

namespace pw {
namespace {

using rpc::PolicyHandle;

class RemoteService final : public ServiceHandle {
 public:
  RemoteService(std::shared_ptr<RpcBinding> binding, const PolicyHandle& manager,
                const PolicyHandle& service)
      : m_binding(std::move(binding)), m_manager(manager), m_service(service) {}

  ~RemoteService() override {
    // Both handles in one round trip; once the session is gone its logoff closed them.
    rpc::RpcChannel& channel = *m_binding->channel;
    if (!channel.Usable()) return;
    std::vector<std::pair<Result, rpc::Bytes>> answers;
    channel.CallMany({{rpc::kOpCloseServiceHandle, rpc::EncodeCloseServiceHandle(m_service)},
                      {rpc::kOpCloseServiceHandle, rpc::EncodeCloseServiceHandle(m_manager)}},
                     &answers);
  }

  // The state is the server's currentState cast straight to ServiceState, so both must use the
  // same numbering.
  Result QueryState(ServiceState* state) override {
    rpc::Bytes answer;
    if (!m_configAsked) {
      // The first time, the configuration comes in the same round trip: it is read next.
      m_configAsked = true;
      std::vector<std::pair<Result, rpc::Bytes>> answers;
      // The two answers are read by position, in the order the requests are listed: status first,
      // configuration second.
      if (Result r = m_binding->channel->CallMany(
              {{rpc::kOpQueryServiceStatus, rpc::EncodeQueryServiceStatus(m_service)},
               {rpc::kOpQueryServiceConfig,
                rpc::EncodeQueryServiceConfig(m_service, rpc::kMaxServiceConfigBytes)}},
              &answers);
          r != kErrorSuccess) {
        return r;
      }
      // A failed configuration read is not kept, so QueryStartType later asks on its own. A failed
      // status still returns its own error after a good configuration has been kept.
      if (answers[1].first == kErrorSuccess) m_config = std::move(answers[1].second);
      if (answers[0].first != kErrorSuccess) return answers[0].first;
      answer = std::move(answers[0].second);
    } else if (Result r = Call(rpc::kOpQueryServiceStatus, rpc::EncodeQueryServiceStatus(m_service),
                               &answer);
               r != kErrorSuccess) {
      return r;
    }
    rpc::ServiceStatus status;
    if (Result r = rpc::DecodeServiceStatusResponse(answer, &status); r != kErrorSuccess) {
      return r;
    }
    *state = static_cast<ServiceState>(status.currentState);
    return kErrorSuccess;
  }

  Result QueryStartType(ServiceStartType* startType) override {
    rpc::Bytes answer;
    // The kept configuration serves once: after reset, the next QueryStartType asks the server
    // again.
    if (m_config) {
      answer = std::move(*m_config);
      m_config.reset();
    } else if (Result r = Call(
                   rpc::kOpQueryServiceConfig,
                   rpc::EncodeQueryServiceConfig(m_service, rpc::kMaxServiceConfigBytes), &answer);
               r != kErrorSuccess) {
      return r;
    }
    rpc::ServiceConfig config;
    if (Result r = rpc::DecodeQueryServiceConfigResponse(answer, &config); r != kErrorSuccess) {
      return r;
    }
    *startType = static_cast<ServiceStartType>(config.startType);
    return kErrorSuccess;
  }

  Result ChangeStartType(ServiceStartType startType) override {
    rpc::Bytes answer;
    if (Result r = Call(
            rpc::kOpChangeServiceConfig,
            rpc::EncodeChangeStartType(m_service, static_cast<std::uint32_t>(startType)), &answer);
        r != kErrorSuccess) {
      return r;
    }
    return rpc::DecodeChangeServiceConfigResponse(answer);
  }

  Result Start() override {
    rpc::Bytes answer;
    if (Result r = Call(rpc::kOpStartService, rpc::EncodeStartService(m_service), &answer);
        r != kErrorSuccess) {
      return r;
    }
    return rpc::DecodeStartServiceResponse(answer);
  }

  Result Stop() override {
    rpc::Bytes answer;
    if (Result r = Call(rpc::kOpControlService,
                        rpc::EncodeControlService(m_service, rpc::kServiceControlStop), &answer);
        r != kErrorSuccess) {
      return r;
    }
    // The status in the reply is decoded only for its result; the state it carries is not
    // returned.
    rpc::ServiceStatus status;
    return rpc::DecodeServiceStatusResponse(answer, &status);
  }

 private:
  Result Call(std::uint16_t opnum, const rpc::Bytes& stub, rpc::Bytes* answer) {
    m_config.reset();  // a later query reads the configuration anew
    return m_binding->channel->Call(opnum, stub, answer);
  }

  std::shared_ptr<RpcBinding> m_binding;
  PolicyHandle m_manager;
  PolicyHandle m_service;
  // Set before the first flight is sent, so a failed flight is not repeated; every later
  // QueryState asks for the status alone.
  bool m_configAsked = false;
  // Filled only by the first QueryState. Emptied when QueryStartType uses it and by every call
  // through Call.
  std::optional<rpc::Bytes> m_config;  // read beside the first state
};

}  // namespace

Result RemoteServiceControl::OpenService(const std::string& machine, const std::string& serviceName,
                                         std::unique_ptr<ServiceHandle>* service) {
  std::shared_ptr<SmbSession> session = m_connections.FindSession(machine);
  // No connection is made here: a machine without a session in the table fails at once.
  if (session == nullptr) return kErrorNotConnected;
  std::shared_ptr<RpcBinding> binding;
  if (Result r = session->ServiceControl(&binding); r != kErrorSuccess) {
    return r;
  }
  return OpenServiceOver(std::move(binding), machine, serviceName, service);
}

Result OpenServiceOver(std::shared_ptr<RpcBinding> binding, const std::string& machine,
                       const std::string& serviceName, std::unique_ptr<ServiceHandle>* service) {
  rpc::RpcChannel& channel = *binding->channel;
  rpc::Bytes answer;
  // Zero-initialized, so a decode that fails leaves no stale value.
  PolicyHandle manager{};
  Result r =
      channel.Call(rpc::kOpOpenScManager,
                   rpc::EncodeOpenScManager(Utf8ToUtf16(machine), rpc::kScManagerConnect), &answer);
  if (r == kErrorSuccess) r = rpc::DecodeHandleResponse(answer, &manager);
  if (r != kErrorSuccess) return r;
  PolicyHandle handle{};
  // answer is reused. The service is opened with query, change, start and stop rights, so that one
  // handle serves every method of RemoteService.
  r = channel.Call(
      rpc::kOpOpenService,
      rpc::EncodeOpenService(manager, Utf8ToUtf16(serviceName),
                             rpc::kServiceQueryConfig | rpc::kServiceChangeConfig |
                                 rpc::kServiceQueryStatus | rpc::kServiceStart | rpc::kServiceStop),
      &answer);
  if (r == kErrorSuccess) r = rpc::DecodeHandleResponse(answer, &handle);
  // Without this close, the manager handle just opened would stay open on the server with nothing
  // left to close it. It is sent only while the channel works, and its own result is ignored so
  // the caller sees the original failure.
  if (r != kErrorSuccess) {
    if (channel.Usable()) {
      channel.Call(rpc::kOpCloseServiceHandle, rpc::EncodeCloseServiceHandle(manager), &answer);
    }
    return r;
  }
  *service = std::make_unique<RemoteService>(std::move(binding), manager, handle);
  return kErrorSuccess;
}

}  // namespace pw
