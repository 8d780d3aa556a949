/*
 * Pipes of one SMB2 login share one Line, holding a mutex and the client, while each pipe keeps
 * its own file id and closed flag. Every call takes the line's lock and, through Select, points
 * the shared client at this pipe's file first, so siblings never interleave their traffic.
 * Shutdown takes the client out of the Line, which makes every sibling fail from then on, and
 * keeps its round-trip count.
 */
#include "platform/remote/Smb2Pipe.h"

#include "platform/remote/RemoteResults.h"

namespace pw {

Smb2Pipe::Smb2Pipe(std::shared_ptr<smb2::Smb2Client> client) : m_line(std::make_shared<Line>()) {
  // The pipe the client currently has selected, the one it opened at login, becomes this pipe's
  // file.
  if (client && client->Connection() != nullptr) m_file = client->Connection()->CurrentPipe();
  m_line->client = std::move(client);
}

smb2::Smb2Client* Smb2Pipe::Select() {
  if (m_line->client == nullptr || m_closed) return nullptr;
  // The client is shared, so this pipe is selected again on every call; the caller's lock keeps a
  // sibling from switching it in between.
  m_line->client->UsePipe(m_file);
  return m_line->client.get();
}

Result Smb2Pipe::OpenSibling(const std::u16string& name, std::shared_ptr<Smb2Pipe>* pipe) {
  std::lock_guard lock(m_line->mutex);
  if (m_line->client == nullptr) return kErrorPipeNotConnected;
  smb2::FileId file{};
  if (Result r = m_line->client->OpenPipe(name, &file); r != kErrorSuccess) return r;
  // The new pipe shares this Line, so it takes turns under the same lock and fails with it after
  // Shutdown.
  pipe->reset(new Smb2Pipe(m_line, file));
  return kErrorSuccess;
}

Result Smb2Pipe::Transceive(ByteView request, Bytes* answer) {
  std::lock_guard lock(m_line->mutex);
  smb2::Smb2Client* client = Select();
  if (client == nullptr) return kErrorPipeNotConnected;
  return RemoteResult(RemoteStep::kPipeCall, client->Transceive(request, answer));
}

Result Smb2Pipe::Read(Bytes* answer) {
  std::lock_guard lock(m_line->mutex);
  smb2::Smb2Client* client = Select();
  if (client == nullptr) return kErrorPipeNotConnected;
  return RemoteResult(RemoteStep::kPipeCall, client->Read(answer));
}

Result Smb2Pipe::TransceiveMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers) {
  std::lock_guard lock(m_line->mutex);
  smb2::Smb2Client* client = Select();
  if (client == nullptr) return kErrorPipeNotConnected;
  return RemoteResult(RemoteStep::kPipeCall, client->TransceiveMany(requests, answers));
}

Result Smb2Pipe::UseConnection(const std::function<Result(smb2::Smb2Client&)>& use) {
  std::lock_guard lock(m_line->mutex);
  if (m_line->client == nullptr) return kErrorPipeNotConnected;
  return use(*m_line->client);
}

bool Smb2Pipe::Closed() {
  std::lock_guard lock(m_line->mutex);
  return m_line->client == nullptr || m_closed;
}

void Smb2Pipe::Close() {
  std::lock_guard lock(m_line->mutex);
  if (m_closed) return;
  m_closed = true;
  // The server's answer changes nothing here: the pipe is done with either way.
  if (m_line->client != nullptr) m_line->client->ClosePipe(m_file);
}

void Smb2Pipe::Shutdown() {
  std::shared_ptr<smb2::Smb2Client> closing;
  {
    std::lock_guard lock(m_line->mutex);
    // Moving the client out under the lock makes every sibling's next call see null.
    closing = std::move(m_line->client);
  }
  if (!closing) return;
  // Not under the line's lock: a shutdown must not wait for a call that is waiting for a
  // silent server.
  closing->Disconnect();
  std::lock_guard lock(m_line->mutex);
  // The count is read after Disconnect, so the kept figure includes whatever Disconnect itself
  // took.
  m_line->roundTrips = closing->RoundTrips();
}

std::uint64_t Smb2Pipe::RoundTrips() {
  std::lock_guard lock(m_line->mutex);
  return m_line->client != nullptr ? m_line->client->RoundTrips() : m_line->roundTrips;
}

}  // namespace pw
