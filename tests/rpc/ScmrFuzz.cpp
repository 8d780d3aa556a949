// libFuzzer target for the service control answers: each decoder on the input as a stub, and
// the calls of a start and a stop through a channel whose server side is the input.
#include <cstddef>
#include <cstdint>

#include "RecordedPipe.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/ScmrStubs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pw::rpc;
  const ByteView input(data, size);

  ServiceConfig config;
  ServiceStatus status;
  PolicyHandle handle{};
  (void)DecodeQueryServiceConfigResponse(input, &config);
  (void)DecodeServiceStatusResponse(input, &status);
  (void)DecodeChangeServiceConfigResponse(input);
  (void)DecodeStartServiceResponse(input);
  (void)DecodeHandleResponse(input, &handle);

  RecordedPipe pipe(input);
  RpcChannel channel(pipe);
  if (channel.Bind(kSvcctlInterface) != pw::kErrorSuccess) return 0;
  Bytes stub;
  if (channel.Call(kOpOpenScManager, EncodeOpenScManager(u"host", kScManagerConnect), &stub) ==
      pw::kErrorSuccess) {
    (void)DecodeHandleResponse(stub, &handle);
  }
  if (channel.Call(kOpQueryServiceConfig, EncodeQueryServiceConfig(handle, kMaxServiceConfigBytes),
                   &stub) == pw::kErrorSuccess) {
    (void)DecodeQueryServiceConfigResponse(stub, &config);
  }
  if (channel.Call(kOpControlService, EncodeControlService(handle, kServiceControlStop), &stub) ==
      pw::kErrorSuccess) {
    (void)DecodeServiceStatusResponse(stub, &status);
  }
  return 0;
}
