#pragma once
// A blocking SMB2 client of named pipes (and of flights of requests on further trees of the
// same login) over one TCP socket: the connection's state machine
// driven by a non-blocking socket and poll. The timeout bounds each wait for the server's next
// answer: the login and each exchange fail once the server has been silent that long.
#include <chrono>
#include <string>

#include "platform/smb2/Smb2Connection.h"

namespace pw::smb2 {

struct ClientSettings {
  std::string address;  // dotted IPv4 or IPv6 text; no name lookup here
  int port = 445;
  std::chrono::milliseconds timeout{20000};  // the longest silence before an answer
  ConnectionOptions connection;
};

class Smb2Client final {
 public:
  Smb2Client() = default;
  ~Smb2Client();
  Smb2Client(const Smb2Client&) = delete;
  Smb2Client& operator=(const Smb2Client&) = delete;

  // TCP connect, negotiate, login, tree connect IPC$, open the pipe. Errors: 53 nothing there,
  // 1460 no answer in time, 1326/5 login refused, 50 no common dialect, kProtocolError not
  // SMB2 (or a peer out of step), kConnectionLost the peer hung up, kPipeUnavailable no such pipe.
  Result Connect(const ClientSettings& settings, NtlmIdentity identity);
  // Opens another named pipe on the same login and tree connection: kPipeStarting, kPipeDenied
  // and kPipeUnavailable leave the connection usable. On success the new pipe is the current one.
  Result OpenPipe(const std::u16string& name, FileId* file);
  // Closes a pipe OpenPipe (or the login) opened; the connection stands whatever the answer.
  Result ClosePipe(const FileId& file);
  // The pipe the calls below go to.
  void UsePipe(const FileId& file);
  // Writes one message to the pipe and returns its answer, in one round trip.
  Result Transceive(ByteView request, Bytes* response);
  // The next message waiting in the pipe.
  Result Read(Bytes* response);
  // Several exchanges, each answered by one whole message, in as few flights as the server's
  // credits allow; the timeout runs from the last answer, not from the first request.
  Result TransceiveMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers);
  // Requests on any tree of the login in one flight; together they may cost at most Credits().
  // Each answer comes back with the server's status; a failure of the connection itself is the
  // call's result (and breaks the client, as for the calls above).
  Result Exchange(const std::vector<smb2::Exchange>& requests,
                  std::vector<ExchangeAnswer>* answers);
  // What a flight may spend now, what a request of `size` bytes costs, the largest READ.
  std::uint32_t Credits() const { return m_connection ? m_connection->Credits() : 0; }
  std::uint32_t CreditCharge(std::uint32_t size) const {
    return m_connection ? m_connection->CreditCharge(size) : 1;
  }
  std::uint32_t MaxRead() const { return m_connection ? m_connection->MaxRead() : 0; }
  // Logoff (which closes the pipe and the tree connection too), then the socket; also done by
  // the destructor.
  Result Disconnect();

  const Smb2Connection* Connection() const { return m_connection.get(); }
  // Round trips taken (flights of requests, each awaiting its answers).
  std::uint64_t RoundTrips() const;

 private:
  Result Drive(Smb2Connection::Phase until);
  Result Broken(Result code);

  int m_fd = -1;
  std::chrono::milliseconds m_timeout{20000};
  std::unique_ptr<Smb2Connection> m_connection;
  Result m_broken = kErrorSuccess;
};

}  // namespace pw::smb2
