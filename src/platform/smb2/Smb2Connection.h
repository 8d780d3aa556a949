#pragma once
// One SMB2/3 connection to a named pipe on a server's IPC$ as a state machine without I/O: it
// says what to write and is fed what arrives, and Smb2Client drives it over a socket. Phases run
// negotiate → session setup (SPNEGO with NTLMSSP, or Kerberos for the logged-on user) → tree
// connect IPC$ → create the pipe (on 3.0/3.0.2 together with the check that NEGOTIATE was not
// tampered with) → ready; each pipe call is one IOCTL (plus READs only for an overflowing answer);
// the goodbye is a logoff, which closes the tree connection and the pipe with it. Beside the
// pipes, flights of requests on further trees of the same login (a disk share's files) pass
// through as they are, each answer handed back with the server's status.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/smb2/Crypto.h"
#include "platform/smb2/Kerberos.h"
#include "platform/smb2/Ntlm.h"
#include "platform/smb2/Smb2Codec.h"
#include "platform/smb2/Spnego.h"

namespace pw::smb2 {

struct ConnectionOptions {
  std::u16string server;  // as it goes in \\server\IPC$ (and in the Kerberos service name)
  // Log in with the logged-on user's Kerberos ticket instead of the NTLM identity.
  bool kerberos = false;
  std::vector<std::uint16_t> dialects = {kSmb202, kSmb210, kSmb300, kSmb302, kSmb311};
  bool requireSigning = true;  // refused only for the null session, which has no key
  // Offered for servers or shares that require encryption, most wanted first; empty: none (such
  // servers then fail with kPwEncryptionRequired). GCM before CCM (one pass instead of two, and
  // several times faster), 128-bit keys before 256-bit ones at equal mode (ample, and faster);
  // the 256-bit ones for servers that insist. 3.0 and 3.0.2 know only AES-128-CCM.
  std::vector<std::uint16_t> ciphers = {kCipherAes128Gcm, kCipherAes256Gcm, kCipherAes128Ccm,
                                        kCipherAes256Ccm};
  // The longest wait for each answer of the KDC (a Kerberos login).
  std::chrono::milliseconds kdcTimeout{20000};
  // The named pipe to open on IPC$, without "\\pipe\\"; empty: none at login (StartOpenPipe).
  std::u16string pipe;
  std::uint32_t maxOutput = kMaxTransact;  // per IOCTL/READ answer
};

// A request of a flight on any tree of the login, and the server's answer to it.
struct Exchange {
  std::uint16_t command = 0;
  std::uint32_t treeId = 0;
  Bytes body;
  std::uint32_t size = 0;  // bytes asked for or carried: the credits it costs
};
struct ExchangeAnswer {
  std::uint32_t status = 0;
  std::uint32_t treeId = 0;  // a tree connect's new tree
  Bytes message;             // whole (decrypted, checked), header included
};

class Smb2Connection {
 public:
  enum class Phase {
    Idle,
    Negotiate,
    SessionSetup,
    TreeConnect,
    Create,
    Validate,   // the pipe is open, the negotiation's check still unanswered
    OpenPipe,   // a further pipe's CREATE, once Ready
    ClosePipe,  // a pipe's CLOSE, once Ready
    Ready,
    Transceive,
    Read,
    Batch,
    Exchange,
    Logoff,
    Done,
    Failed,
  };

  Smb2Connection(ConnectionOptions options, NtlmIdentity identity);
  ~Smb2Connection();
  Smb2Connection(const Smb2Connection&) = delete;
  Smb2Connection& operator=(const Smb2Connection&) = delete;

  // Queues the NEGOTIATE; the login runs on as answers arrive until Ready or Failed.
  void Start();
  // From Ready: one pipe call. Back in Ready, Response() holds the answer.
  Result StartTransceive(ByteView request);
  Result StartRead();
  // From Ready: several pipe calls in one flight, each answered by one whole message (no READ
  // continuation: an answer that overflows fails the batch). At most BatchRoom() requests.
  // Back in Ready, BatchAnswers() holds the answers in request order.
  Result StartTransceiveBatch(const std::vector<Bytes>& requests);
  std::size_t BatchRoom() const;
  const std::vector<Bytes>& BatchAnswers() const { return m_batchAnswers; }
  // From Ready: the requests in one flight; together they may cost at most Credits(). Back in
  // Ready, ExchangeAnswers() holds the answers in request order, whatever status each has; only
  // a malformed or unexpected answer, or a session the server ended, fails the connection. A
  // tree connect that is answered should go alone: a share that wants encryption starts it.
  Result StartExchange(std::vector<Exchange> requests);
  const std::vector<ExchangeAnswer>& ExchangeAnswers() const { return m_exchangeAnswers; }
  // What the next flight may spend, in credits; and what a request of `size` bytes costs.
  std::uint32_t Credits() const { return m_phase == Phase::Ready ? m_credits : 0; }
  std::uint32_t CreditCharge(std::uint32_t size) const;
  // The largest READ of a file to ask for: the server's MaxReadSize up to kMaxFileRead, and
  // no more than one credit pays for without multi-credit requests.
  std::uint32_t MaxRead() const { return m_maxRead; }
  // From Ready: opens another named pipe on the same tree connection. Back in Ready,
  // PipeResult() tells how it went (kPipeStarting, kPipeDenied, kPipeUnavailable leave the
  // connection standing); on success the new pipe is the current one.
  Result StartOpenPipe(const std::u16string& pipe);
  Result PipeResult() const { return m_pipeResult; }
  // From Ready: closes one of the pipes opened on this connection. Back in Ready, PipeResult()
  // tells how it went (kPipeUnavailable: the server no longer knew it); the connection stands
  // either way.
  Result StartClosePipe(const FileId& file);
  // The pipe that calls go to; several pipes of one connection take turns by selecting theirs.
  const FileId& CurrentPipe() const { return m_file; }
  void UsePipe(const FileId& file) { m_file = file; }
  // From Ready (or any later phase before Done): the polite goodbye. The pipes still open are
  // closed in the same flight as the logoff, so the goodbye costs one round trip.
  void StartShutdown();

  // Bytes to write, and how many were written.
  ByteView Output() const { return ByteView(m_out).subspan(m_outSent); }
  void OutputSent(std::size_t n);
  // Bytes that arrived. Whole messages are handled as they complete; a failure moves to Failed
  // and is returned (and kept in Error()).
  Result Input(ByteView data);
  // The peer closed the connection.
  Result InputClosed();

  Phase CurrentPhase() const { return m_phase; }
  bool Busy() const;  // a request is out and its answer awaited
  Result Error() const { return m_error; }
  const Bytes& Response() const { return m_response; }

  std::uint16_t Dialect() const { return m_dialect; }
  bool Signing() const { return m_signing; }
  // The cipher every message is sealed with, 0 while messages go in the clear.
  std::uint16_t Encryption() const { return m_encrypt ? m_cipher : 0; }
  // Whether the server confirmed, signed, what NEGOTIATE said (3.0 and 3.0.2 only).
  bool NegotiateValidated() const { return m_validated; }
  // Requests written so far (each awaits one answer), and the flights they went in: a flight
  // starts whenever a request goes out while no answer is awaited, so flights are round trips.
  std::uint64_t Requests() const { return m_requests; }
  std::uint64_t Flights() const { return m_flights; }
  // Final answers taken so far (interim ones not counted): a sign of life from the server.
  std::uint64_t Answers() const { return m_answers; }

  // Test seam: fixes the NTLM random values.
  NtlmClient& Ntlm() { return *m_ntlm; }

 private:
  // treeId: none for the IPC$ tree.
  Result Send(std::uint16_t command, Bytes body, std::uint16_t creditCharge = 1,
              bool alwaysSign = false, std::optional<std::uint32_t> treeId = std::nullopt);
  Result OnMessage(ByteView message);
  Result OnPlainMessage(ByteView message, bool sealed);
  Result StartEncrypting();
  void Seal(Bytes* message);
  Result OnNegotiate(const Header& h, ByteView message);
  Result OnSessionSetup(const Header& h, ByteView message);
  Result CompleteKerberos(const SpnegoAnswer& answer);
  Result OnTreeConnect(const Header& h, ByteView message);
  Result OnCreate(const Header& h, ByteView message);
  Result OnOpenPipe(const Header& h, ByteView message);
  Result OnClosePipe(const Header& h);
  Result OnLogoff(const Header& h);
  Result OnValidateNegotiate(const Header& h, ByteView message);
  Result OnData(const Header& h, ByteView message);
  Result OnBatchData(const Header& h, ByteView message);
  Result OnExchangeAnswer(const Header& h, ByteView message);
  Result SettleBatchSlot(std::size_t slot);
  std::size_t BatchSlot(std::uint64_t messageId) const;
  bool Awaits(std::uint64_t messageId) const;
  Result Fail(Result code);
  Result LoginFailure() const;
  void Sign(Bytes* message);
  bool VerifySignature(ByteView message) const;
  void DeriveKeys();

  ConnectionOptions m_options;
  std::unique_ptr<NtlmClient> m_ntlm;
  std::unique_ptr<KerberosLogin> m_kerberos;  // set for a Kerberos login
  bool m_anonymous;
  Phase m_phase = Phase::Idle;
  Result m_error = kErrorSuccess;

  Bytes m_out;
  std::size_t m_outSent = 0;
  Bytes m_in;

  std::uint64_t m_nextMessageId = 0;
  std::uint64_t m_awaited = 0;
  bool m_waiting = false;
  std::uint32_t m_credits = 1;
  std::uint64_t m_requests = 0;
  std::uint64_t m_flights = 0;
  std::uint64_t m_answers = 0;

  // What NEGOTIATE said each way, for the 3.0/3.0.2 check.
  ValidateNegotiateRequest m_offered;
  Guid m_serverGuid{};
  std::uint32_t m_serverCapabilities = 0;
  bool m_validating = false;
  bool m_validated = false;
  std::uint64_t m_validateId = 0;

  std::uint16_t m_dialect = 0;
  bool m_multiCredit = false;
  std::uint16_t m_serverSecurityMode = 0;
  std::uint32_t m_maxTransact = kMaxTransact;
  std::uint32_t m_maxRead = 0;
  std::size_t m_maxMessage = kMaxMessage;  // the longest answer taken
  std::uint64_t m_sessionId = 0;
  std::uint32_t m_treeId = 0;
  FileId m_file{};
  bool m_fileOpen = false;
  std::vector<FileId> m_openPipes;          // opened and not yet closed
  std::vector<std::uint64_t> m_closingIds;  // the closes sent with the logoff
  Result m_pipeResult = kErrorSuccess;
  bool m_signing = false;
  bool m_haveKey = false;
  std::uint16_t m_cipher = 0;  // what the server agreed to use, if asked
  bool m_encrypt = false;
  CipherKey m_encryptKey{}, m_decryptKey{};
  std::uint64_t m_nonce = 0;
  Key16 m_sessionKey{};    // the first 16 bytes of the login's key, zero-padded
  Bytes m_fullSessionKey;  // the whole key where it is longer (Kerberos), for 256-bit keys
  Key16 m_signingKey{};
  Digest64 m_preauth{};
  int m_setupRound = 0;

  Bytes m_response;
  std::vector<std::uint64_t> m_batchIds;  // a batch's message ids, in request order
  std::vector<bool> m_batchDone;
  std::vector<Bytes> m_batchAnswers;
  std::size_t m_batchLeft = 0;
  std::vector<std::uint16_t> m_exchangeCommands;  // an exchange's commands, in request order
  std::vector<ExchangeAnswer> m_exchangeAnswers;
};

}  // namespace pw::smb2
