#pragma once
// The RPC channel's pipe on top of a PipeTransport: a request fragment written is held until
// the channel reads, so that the write and the first read become one transceive; later reads
// continue from what came back, then from further pipe reads.
#include "platform/rpc/RpcChannel.h"
#include "platform/smb2/PipeTransport.h"

namespace pw::smb2 {

class Smb2RpcPipe final : public rpc::PipeIo {
 public:
  explicit Smb2RpcPipe(PipeTransport& transport) : m_transport(transport) {}
  Result Write(rpc::ByteView data) override;
  Result ReadExact(std::uint8_t* data, std::size_t size) override;
  bool CanExchangeMany() const override { return true; }
  Result ExchangeMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers) override;

 private:
  PipeTransport& m_transport;
  Bytes m_request;
  bool m_pending = false;
  Bytes m_buffer;
  std::size_t m_pos = 0;
};

}  // namespace pw::smb2
