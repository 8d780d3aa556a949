#include "platform/remote/Smb2RpcPipe.h"

#include <cstring>

namespace pw::smb2 {

Result Smb2RpcPipe::Write(rpc::ByteView data) {
  // One outstanding message: our calls fit one fragment, and a second unsent one would need a
  // plain write, which a transceive-only pipe does not do.
  if (m_pending) return kRpcProtocolError;
  m_request.assign(data.begin(), data.end());
  m_pending = true;
  m_buffer.clear();
  m_pos = 0;
  return kErrorSuccess;
}

Result Smb2RpcPipe::ReadExact(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (m_pos == m_buffer.size()) {
      m_buffer.clear();
      m_pos = 0;
      Result r =
          m_pending ? m_transport.Transceive(m_request, &m_buffer) : m_transport.Read(&m_buffer);
      m_pending = false;
      if (r != kErrorSuccess) return r;
      if (m_buffer.empty()) return kRpcProtocolError;
    }
    std::size_t n = std::min(size, m_buffer.size() - m_pos);
    std::memcpy(data, m_buffer.data() + m_pos, n);
    m_pos += n;
    data += n;
    size -= n;
  }
  return kErrorSuccess;
}

Result Smb2RpcPipe::ExchangeMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers) {
  // Only between whole calls: nothing held back, nothing left over from a read.
  if (m_pending || m_pos != m_buffer.size()) return kRpcProtocolError;
  return m_transport.TransceiveMany(requests, answers);
}

}  // namespace pw::smb2
