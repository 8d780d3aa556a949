#include "platform/remote/Smb2Pipe.h"

#include <atomic>

#include "platform/remote/SmbSettings.h"

namespace pw {

namespace {

std::atomic<std::uint64_t> g_pipeWrites{0};
std::atomic<std::uint64_t> g_pipeReads{0};

}  // namespace

std::atomic<std::uint64_t>& RpcCallCounter() {
  static std::atomic<std::uint64_t> calls{0};
  return calls;
}

SmbCounters ReadSmbCounters() {
  return {RpcCallCounter().load(), g_pipeWrites.load(), g_pipeReads.load()};
}

Result MapPipeResult(Result code) {
  switch (code) {
    case smb2::kProtocolError:
      return kRpcProtocolError;
    case smb2::kConnectionLost:
      return kRpcServerUnavailable;
    default:
      return code;
  }
}

Result Smb2Pipe::Transceive(ByteView request, Bytes* answer) {
  std::lock_guard lock(m_mutex);
  if (m_client == nullptr) return kErrorPipeNotConnected;
  ++g_pipeWrites;
  return MapPipeResult(m_client->Transceive(request, answer));
}

Result Smb2Pipe::Read(Bytes* answer) {
  std::lock_guard lock(m_mutex);
  if (m_client == nullptr) return kErrorPipeNotConnected;
  ++g_pipeReads;
  return MapPipeResult(m_client->Read(answer));
}

Result Smb2Pipe::TransceiveMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers) {
  std::lock_guard lock(m_mutex);
  if (m_client == nullptr) return kErrorPipeNotConnected;
  g_pipeWrites += requests.size();
  return MapPipeResult(m_client->TransceiveMany(requests, answers));
}

bool Smb2Pipe::Closed() {
  std::lock_guard lock(m_mutex);
  return m_client == nullptr;
}

void Smb2Pipe::Shutdown() {
  std::shared_ptr<smb2::Smb2Client> closing;
  {
    std::lock_guard lock(m_mutex);
    closing = std::move(m_client);
  }
  if (closing) closing->Disconnect();
}

}  // namespace pw
