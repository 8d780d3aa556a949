// libFuzzer target for everything the peer's bytes reach: the PDU header, BIND_ACK, fragment
// reassembly and FAULTs (through the channel, with the input as the server's side of the pipe,
// one PDU a message),
// and the winreg response stubs (EnumKey, the handle answers, QueryValue).
#include <cstddef>
#include <cstdint>

#include "RecordedPipe.h"
#include "platform/TextEncoding.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/WinregStubs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pw::rpc;
  const ByteView input(data, size);

  std::u16string name;
  PolicyHandle handle{};
  if (DecodeEnumKeyResponse(input, &name) == pw::kErrorSuccess) (void)pw::Utf16ToUtf8(name);
  (void)DecodeHandleResponse(input, &handle);
  QueryValueAnswer value;
  if (DecodeQueryValueResponse(input, 4096, &value) == pw::kErrorSuccess &&
      (value.data.size() > 4096 || value.size != value.data.size())) {
    __builtin_trap();  // an accepted answer always fits what was offered
  }
  std::uint16_t maxXmit = 0;
  (void)ParseBindAck(input, 1, &maxXmit);

  RecordedPipe pipe(input);
  RpcChannel channel(pipe);
  if (channel.Bind(kWinregInterface) != pw::kErrorSuccess) return 0;
  Bytes stub;
  if (channel.Call(kOpOpenHklm, EncodeOpenHklm(kMaximumAllowed), &stub) == pw::kErrorSuccess) {
    (void)DecodeHandleResponse(stub, &handle);
  }
  for (std::uint32_t index = 0; index < 8; ++index) {
    pw::Result r = channel.Call(kOpEnumKey, EncodeEnumKey(handle, index), &stub);
    if (r != pw::kErrorSuccess && r != pw::kErrorAccessDenied) break;
    if (r == pw::kErrorSuccess && DecodeEnumKeyResponse(stub, &name) == pw::kErrorSuccess) {
      (void)pw::Utf16ToUtf8(name);
    }
  }
  if (channel.Call(kOpQueryValue, EncodeQueryValue(handle, u"", 512), &stub) == pw::kErrorSuccess) {
    (void)DecodeQueryValueResponse(stub, 512, &value);
  }
  return 0;
}
