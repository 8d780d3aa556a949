// What the remote backend tells its callers for each neutral failure below it, per step: the
// one place where a missing pipe or a refused interface becomes the Remote Registry service's
// absence, the service manager's refusal or a broken connection.
#include <gtest/gtest.h>

#include "platform/remote/RemoteResults.h"
#include "platform/smb2/Errors.h"

namespace pw {
namespace {

TEST(RemoteResults, EachFailureMeansWhatItsStepMakesOfIt) {
  struct Case {
    Result code;
    Result login, call, registry, serviceControl;
  };
  const Case cases[] = {
      {smb2::kProtocolError, kErrorUnexpectedNetworkError, kRpcProtocolError, kRpcProtocolError,
       kRpcProtocolError},
      {smb2::kConnectionLost, kErrorUnexpectedNetworkError, kRpcServerUnavailable,
       kRpcServerUnavailable, kRpcServerUnavailable},
      {smb2::kPipeDenied, kErrorAccessDenied, kErrorAccessDenied, kPwRemoteRegistryDenied,
       kErrorAccessDenied},
      {smb2::kPipeStarting, kRpcServerUnavailable, kRpcServerUnavailable, kPwPipeStarting,
       kRpcServerUnavailable},
      {smb2::kPipeUnavailable, kRpcServerUnavailable, kRpcServerUnavailable,
       kPwRemoteRegistryUnavailable, kRpcServerUnavailable},
      {kRpcUnknownIf, kRpcUnknownIf, kRpcUnknownIf, kPwRemoteRegistryUnavailable, kRpcUnknownIf},
      // The system's own codes pass as they are.
      {kErrorLogonFailure, kErrorLogonFailure, kErrorLogonFailure, kErrorLogonFailure,
       kErrorLogonFailure},
      {kErrorTimeout, kErrorTimeout, kErrorTimeout, kErrorTimeout, kErrorTimeout},
      {kRpcServerTooBusy, kRpcServerTooBusy, kRpcServerTooBusy, kRpcServerTooBusy,
       kRpcServerTooBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatResultCode(c.code));
    EXPECT_EQ(RemoteResult(RemoteStep::kLogin, c.code), c.login);
    EXPECT_EQ(RemoteResult(RemoteStep::kPipeCall, c.code), c.call);
    EXPECT_EQ(RemoteResult(RemoteStep::kOpenRegistry, c.code), c.registry);
    EXPECT_EQ(RemoteResult(RemoteStep::kOpenServiceControl, c.code), c.serviceControl);
  }
}

}  // namespace
}  // namespace pw
