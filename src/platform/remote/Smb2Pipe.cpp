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

Smb2Pipe::Smb2Pipe(std::shared_ptr<smb2::Smb2Client> client) : m_line(std::make_shared<Line>()) {
  if (client && client->Connection() != nullptr) m_file = client->Connection()->CurrentPipe();
  m_line->client = std::move(client);
}

smb2::Smb2Client* Smb2Pipe::Select() {
  if (m_line->client == nullptr) return nullptr;
  m_line->client->UsePipe(m_file);
  return m_line->client.get();
}

Result Smb2Pipe::OpenSibling(const std::u16string& name, std::shared_ptr<Smb2Pipe>* pipe) {
  std::lock_guard lock(m_line->mutex);
  if (m_line->client == nullptr) return kErrorPipeNotConnected;
  smb2::FileId file{};
  if (Result r = m_line->client->OpenPipe(name, &file); r != kErrorSuccess) {
    return MapPipeResult(r);
  }
  pipe->reset(new Smb2Pipe(m_line, file));
  return kErrorSuccess;
}

Result Smb2Pipe::Transceive(ByteView request, Bytes* answer) {
  std::lock_guard lock(m_line->mutex);
  smb2::Smb2Client* client = Select();
  if (client == nullptr) return kErrorPipeNotConnected;
  ++g_pipeWrites;
  return MapPipeResult(client->Transceive(request, answer));
}

Result Smb2Pipe::Read(Bytes* answer) {
  std::lock_guard lock(m_line->mutex);
  smb2::Smb2Client* client = Select();
  if (client == nullptr) return kErrorPipeNotConnected;
  ++g_pipeReads;
  return MapPipeResult(client->Read(answer));
}

Result Smb2Pipe::TransceiveMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers) {
  std::lock_guard lock(m_line->mutex);
  smb2::Smb2Client* client = Select();
  if (client == nullptr) return kErrorPipeNotConnected;
  g_pipeWrites += requests.size();
  return MapPipeResult(client->TransceiveMany(requests, answers));
}

bool Smb2Pipe::Closed() {
  std::lock_guard lock(m_line->mutex);
  return m_line->client == nullptr;
}

void Smb2Pipe::Shutdown() {
  std::shared_ptr<smb2::Smb2Client> closing;
  {
    std::lock_guard lock(m_line->mutex);
    closing = std::move(m_line->client);
  }
  if (closing) closing->Disconnect();
}

}  // namespace pw
