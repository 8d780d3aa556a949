#include "platform/smb2/Smb2Connection.h"

#include <algorithm>

#include "platform/TextEncoding.h"

namespace pw::smb2 {
namespace {

constexpr std::uint16_t kCreditsAsked = 16;
constexpr std::uint64_t kUnsolicited = 0xFFFFFFFFFFFFFFFFULL;

bool IsLoginRefusal(std::uint32_t status) {
  switch (status) {
    case kStatusLogonFailure:
    case kStatusAccessDenied:
    case 0xC0000064:  // no such user
    case 0xC000006A:  // wrong password
    case 0xC000006E:  // account restriction
    case 0xC000006F:  // logon hours
    case 0xC0000070:  // workstation
    case 0xC0000071:  // password expired
    case 0xC0000072:  // account disabled
    case 0xC0000193:  // account expired
    case 0xC0000224:  // password must change
    case 0xC0000234:  // locked out
    case 0xC000015B:  // logon type not granted
      return true;
    default:
      return false;
  }
}

}  // namespace

Smb2Connection::Smb2Connection(ConnectionOptions options, NtlmIdentity identity)
    : m_options(std::move(options)), m_anonymous(identity.anonymous && !m_options.kerberos) {
  m_ntlm = std::make_unique<NtlmClient>(std::move(identity));
  if (m_options.kerberos)
    m_kerberos =
        std::make_unique<KerberosLogin>(Utf16ToUtf8(m_options.server), m_options.kdcTimeout);
  if (m_options.maxOutput == 0 || m_options.maxOutput > kMaxTransact) {
    m_options.maxOutput = kMaxTransact;
  }
}

Smb2Connection::~Smb2Connection() {
  Wipe(m_sessionKey);
  Wipe(m_fullSessionKey);
  Wipe(m_signingKey);
  Wipe(m_encryptKey);
  Wipe(m_decryptKey);
}

bool Smb2Connection::Busy() const { return m_waiting; }

void Smb2Connection::OutputSent(std::size_t n) {
  m_outSent += n;
  if (m_outSent >= m_out.size()) {
    m_out.clear();
    m_outSent = 0;
  }
}

Result Smb2Connection::Fail(Result code) {
  if (m_phase != Phase::Failed) {
    m_phase = Phase::Failed;
    m_error = code;
  }
  m_waiting = false;
  return m_error;
}

Result Smb2Connection::LoginFailure() const {
  return m_anonymous ? kErrorAccessDenied : kErrorLogonFailure;
}

Result Smb2Connection::Send(std::uint16_t command, Bytes body, std::uint16_t creditCharge,
                            bool alwaysSign, std::optional<std::uint32_t> treeId) {
  // Requests go one at a time; each must be paid for with credits the server granted.
  // Without multi-credit support the charge field stays zero and each request costs one.
  const std::uint16_t charge = m_multiCredit ? creditCharge : 0;
  const std::uint32_t cost = charge == 0 ? 1 : charge;
  if (m_credits < cost) return Fail(kProtocolError);
  m_credits -= cost;
  Header h;
  h.creditCharge = charge;
  h.command = command;
  // Asking for what the request costs at least keeps the balance for the next large one.
  h.credits = static_cast<std::uint16_t>(std::max<std::uint32_t>(kCreditsAsked, cost));
  h.messageId = m_nextMessageId;
  m_nextMessageId += cost;
  h.treeId = treeId ? *treeId : m_treeId;
  h.sessionId = m_sessionId;
  ByteWriter w;
  EncodeHeader(h, &w);
  w.Append(body);
  Bytes message = std::move(w.Data());
  // 3.1.1 signs the tree connect of every keyed session, whether or not signing is on.
  if (m_encrypt) {
    Seal(&message);  // the cipher's tag stands in for the signature
  } else if ((m_signing && command != kSessionSetup) ||
             (m_haveKey && command == kTreeConnect && m_dialect == kSmb311) ||
             (m_haveKey && alwaysSign)) {
    Sign(&message);
  }
  if (command == kSessionSetup && m_dialect == kSmb311) {
    m_preauth = Sha512({m_preauth, message});
  }
  if (command == kNegotiate) m_preauth = Sha512({Digest64{}, message});
  Bytes framed = Frame(message);
  m_out.insert(m_out.end(), framed.begin(), framed.end());
  m_awaited = h.messageId;
  if (!m_waiting) ++m_flights;
  m_waiting = true;
  ++m_requests;
  return kErrorSuccess;
}

void Smb2Connection::Start() {
  if (m_phase != Phase::Idle) return;
  NegotiateRequest n;
  n.dialects = m_options.dialects;
  n.securityMode = static_cast<std::uint16_t>(kSigningEnabled |
                                              (m_options.requireSigning ? kSigningRequired : 0));
  // Saying we can encrypt lets a server that insists do so, instead of refusing later (Samba
  // reads the capability in 3.1.1 too, beside the cipher list).
  n.capabilities = m_options.ciphers.empty() ? 0 : kCapEncryption;
  n.ciphers = m_options.ciphers;
  if (!RandomBytes(n.clientGuid.data(), n.clientGuid.size()) ||
      !RandomBytes(n.salt.data(), n.salt.size())) {
    Fail(kErrorNotEnoughMemory);
    return;
  }
  m_offered.capabilities = n.capabilities;
  m_offered.clientGuid = n.clientGuid;
  m_offered.securityMode = n.securityMode;
  m_offered.dialects = n.dialects;
  m_phase = Phase::Negotiate;
  Send(kNegotiate, EncodeNegotiate(n));
}

Result Smb2Connection::StartTransceive(ByteView request) {
  if (m_phase != Phase::Ready) return m_phase == Phase::Failed ? m_error : kProtocolError;
  if (request.size() > m_maxTransact) return kErrorInvalidParameter;
  m_response.clear();
  m_phase = Phase::Transceive;
  return Send(kIoctl, EncodeIoctlTransceive(m_file, request, m_options.maxOutput),
              static_cast<std::uint16_t>(
                  (std::max<std::size_t>(request.size(), m_options.maxOutput) - 1) / 65536 + 1));
}

Result Smb2Connection::StartRead() {
  if (m_phase != Phase::Ready) return m_phase == Phase::Failed ? m_error : kProtocolError;
  m_response.clear();
  m_phase = Phase::Read;
  return Send(kRead, EncodeRead(m_file, m_options.maxOutput));
}

std::size_t Smb2Connection::BatchRoom() const {
  // Each request of a batch costs one credit; what is left pays for the next ones.
  return m_phase == Phase::Ready ? m_credits : 0;
}

Result Smb2Connection::StartTransceiveBatch(const std::vector<Bytes>& requests) {
  if (m_phase != Phase::Ready) return m_phase == Phase::Failed ? m_error : kProtocolError;
  if (requests.empty() || requests.size() > BatchRoom()) return kErrorInvalidParameter;
  for (const Bytes& request : requests) {
    // One credit each: no request or answer beyond 64 KiB.
    if (request.size() > m_maxTransact || request.size() > 65536) return kErrorInvalidParameter;
  }
  m_phase = Phase::Batch;
  m_batchIds.clear();
  m_batchDone.assign(requests.size(), false);
  m_batchAnswers.assign(requests.size(), Bytes());
  m_batchLeft = requests.size();
  const std::uint32_t maxOutput = std::min<std::uint32_t>(m_options.maxOutput, 65536);
  for (const Bytes& request : requests) {
    if (Result r = Send(kIoctl, EncodeIoctlTransceive(m_file, request, maxOutput), 1);
        r != kErrorSuccess) {
      return r;
    }
    m_batchIds.push_back(m_awaited);
  }
  return kErrorSuccess;
}

std::uint32_t Smb2Connection::CreditCharge(std::uint32_t size) const {
  return m_multiCredit && size > 0 ? (size - 1) / kCreditUnit + 1 : 1;
}

Result Smb2Connection::StartExchange(std::vector<Exchange> requests) {
  if (m_phase != Phase::Ready) return m_phase == Phase::Failed ? m_error : kProtocolError;
  std::uint64_t cost = 0;
  for (const Exchange& request : requests) {
    if (!m_multiCredit && request.size > kCreditUnit) return kErrorInvalidParameter;
    cost += CreditCharge(request.size);
  }
  if (requests.empty() || cost > m_credits) return kErrorInvalidParameter;
  m_phase = Phase::Exchange;
  m_batchIds.clear();
  m_batchDone.assign(requests.size(), false);
  m_exchangeAnswers.assign(requests.size(), ExchangeAnswer());
  m_exchangeCommands.clear();
  m_batchLeft = requests.size();
  for (Exchange& request : requests) {
    if (Result r =
            Send(request.command, std::move(request.body),
                 static_cast<std::uint16_t>(CreditCharge(request.size)), false, request.treeId);
        r != kErrorSuccess) {
      return r;
    }
    m_batchIds.push_back(m_awaited);
    m_exchangeCommands.push_back(request.command);
  }
  return kErrorSuccess;
}

Result Smb2Connection::StartOpenPipe(const std::u16string& pipe) {
  if (m_phase != Phase::Ready) return m_phase == Phase::Failed ? m_error : kProtocolError;
  m_phase = Phase::OpenPipe;
  m_pipeResult = kErrorSuccess;
  return Send(kCreate, EncodeCreatePipe(pipe));
}

Result Smb2Connection::StartClosePipe(const FileId& file) {
  if (m_phase != Phase::Ready) return m_phase == Phase::Failed ? m_error : kProtocolError;
  auto open = std::find(m_openPipes.begin(), m_openPipes.end(), file);
  if (open == m_openPipes.end()) return kErrorInvalidParameter;
  m_openPipes.erase(open);
  m_phase = Phase::ClosePipe;
  m_pipeResult = kErrorSuccess;
  return Send(kClose, EncodeClose(file));
}

void Smb2Connection::StartShutdown() {
  if (m_phase == Phase::Failed || m_phase == Phase::Done || m_phase == Phase::Idle) return;
  if (m_sessionId == 0) {
    m_phase = Phase::Done;
    return;
  }
  // The logoff would close the tree connection and the pipes on the server anyway; closing
  // them first, in the same flight, ends each the way it was opened at no extra round trip.
  // Only between answers: a request still out keeps its pipe busy.
  m_closingIds.clear();
  if (!m_waiting && m_treeId != 0) {
    for (const FileId& file : m_openPipes) {
      if (m_credits < 2) break;  // the logoff's credit comes first
      if (Send(kClose, EncodeClose(file)) != kErrorSuccess) return;
      m_closingIds.push_back(m_awaited);
    }
  }
  m_openPipes.clear();
  m_phase = Phase::Logoff;
  m_fileOpen = false;
  m_treeId = 0;
  Send(kLogoff, EncodeLogoff());
}

Result Smb2Connection::Input(ByteView data) {
  if (m_phase == Phase::Failed) return m_error;
  m_in.insert(m_in.end(), data.begin(), data.end());
  std::size_t used = 0;
  Result result = kErrorSuccess;
  while (m_in.size() - used >= 4) {
    std::optional<std::size_t> length = FrameLength(m_in.data() + used, m_maxMessage);
    if (!length) {
      result = Fail(kProtocolError);
      break;
    }
    if (m_in.size() - used - 4 < *length) break;
    ByteView message(m_in.data() + used + 4, *length);
    used += 4 + *length;
    result = OnMessage(message);
    if (result != kErrorSuccess) break;
  }
  m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(used));
  return result;
}

Result Smb2Connection::InputClosed() {
  if (m_phase == Phase::Done) return kErrorSuccess;
  return Fail(m_phase == Phase::Negotiate ? kErrorBadNetPath : kConnectionLost);
}

Result Smb2Connection::OnMessage(ByteView message) {
  if (!IsTransform(message)) return OnPlainMessage(message, false);
  if (!m_haveKey || m_cipher == 0) return Fail(kPwEncryptionRequired);
  TransformHeader t;
  if (DecodeTransform(message, &t) != kErrorSuccess || t.sessionId != m_sessionId) {
    return Fail(kProtocolError);
  }
  Bytes plain(message.begin() + kTransformSize, message.end());
  if (!AeadOpen(m_cipher, ByteView(m_decryptKey).first(CipherKeySize(m_cipher)),
                ByteView(t.nonce).first(CipherNonceSize(m_cipher)),
                message.subspan(kTransformAadOffset, kTransformSize - kTransformAadOffset),
                plain.data(), plain.size(), t.signature)) {
    return Fail(kProtocolError);
  }
  return OnPlainMessage(plain, true);
}

Result Smb2Connection::OnPlainMessage(ByteView message, bool sealed) {
  Header h;
  if (DecodeHeader(message, &h) != kErrorSuccess || h.nextCommand != 0) {
    return Fail(kProtocolError);
  }
  if (h.messageId == kUnsolicited) return kErrorSuccess;  // e.g. a break we did not ask for
  if (!m_waiting || !Awaits(h.messageId)) return Fail(kProtocolError);
  const bool validation = m_validating && h.messageId == m_validateId;
  m_credits += h.credits;
  if (m_credits > 0xFFFF) m_credits = 0xFFFF;
  if (h.status == kStatusPending && (h.flags & kFlagAsync)) return kErrorSuccess;  // interim
  ++m_answers;
  // Once encrypting, nothing may come in the clear. Otherwise, with signing on every answer
  // must be signed; without, a signature shown must still hold.
  if (m_encrypt && !sealed) return Fail(kProtocolError);
  if (!sealed && m_phase != Phase::SessionSetup && m_haveKey &&
      (m_signing || (h.flags & kFlagSigned) || validation) && !VerifySignature(message)) {
    return Fail(kProtocolError);
  }
  if (validation) return OnValidateNegotiate(h, message);
  m_waiting = false;
  switch (m_phase) {
    case Phase::Negotiate:
      return h.command == kNegotiate ? OnNegotiate(h, message) : Fail(kProtocolError);
    case Phase::SessionSetup:
      return h.command == kSessionSetup ? OnSessionSetup(h, message) : Fail(kProtocolError);
    case Phase::TreeConnect:
      return h.command == kTreeConnect ? OnTreeConnect(h, message) : Fail(kProtocolError);
    case Phase::Create:
      return h.command == kCreate ? OnCreate(h, message) : Fail(kProtocolError);
    case Phase::OpenPipe:
      return h.command == kCreate ? OnOpenPipe(h, message) : Fail(kProtocolError);
    case Phase::Transceive:
    case Phase::Read:
      return OnData(h, message);
    case Phase::Batch:
      return OnBatchData(h, message);
    case Phase::Exchange:
      return OnExchangeAnswer(h, message);
    case Phase::ClosePipe:
      return OnClosePipe(h);
    case Phase::Logoff:
      return OnLogoff(h);
    default:
      return Fail(kProtocolError);
  }
}

Result Smb2Connection::OnNegotiate(const Header& h, ByteView message) {
  if (h.status != kStatusSuccess) return Fail(kErrorNotSupported);
  NegotiateResponse n;
  if (DecodeNegotiate(message, &n) != kErrorSuccess) return Fail(kProtocolError);
  if (std::find(m_options.dialects.begin(), m_options.dialects.end(), n.dialect) ==
      m_options.dialects.end()) {
    return Fail(kErrorNotSupported);
  }
  m_dialect = n.dialect;
  m_multiCredit = m_dialect != kSmb202 && (n.capabilities & kCapLargeMtu);
  if (m_dialect == kSmb311) {
    m_cipher = n.cipher;
  } else if (m_dialect >= kSmb300 && (n.capabilities & kCapEncryption) &&
             std::find(m_options.ciphers.begin(), m_options.ciphers.end(), kCipherAes128Ccm) !=
                 m_options.ciphers.end()) {
    m_cipher = kCipherAes128Ccm;
  }
  if (m_cipher != 0 && std::find(m_options.ciphers.begin(), m_options.ciphers.end(), m_cipher) ==
                           m_options.ciphers.end()) {
    return Fail(kProtocolError);
  }
  m_serverSecurityMode = n.securityMode;
  m_serverGuid = n.serverGuid;
  m_serverCapabilities = n.capabilities;
  m_maxTransact = std::min(n.maxTransact, kMaxTransact);
  if (m_maxTransact < 1024) return Fail(kProtocolError);
  m_options.maxOutput = std::min(m_options.maxOutput, m_maxTransact);
  m_maxRead = std::min(n.maxRead, m_multiCredit ? kMaxFileRead : kCreditUnit);
  // A READ answer carries its data beside the header, and sealed the transform header too.
  m_maxMessage = std::max<std::size_t>(kMaxMessage, std::size_t{m_maxRead} + 4096);
  if (m_dialect == kSmb311) m_preauth = Sha512({m_preauth, message});
  m_phase = Phase::SessionSetup;
  m_setupRound = 0;
  Bytes token;
  if (m_kerberos) {
    Bytes ticket;
    if (Result r = m_kerberos->Start(&ticket); r != kErrorSuccess) return Fail(r);
    token = SpnegoInit(ticket, Mechanism::Kerberos);
  } else {
    token = SpnegoInit(m_ntlm->Negotiate());
  }
  return Send(
      kSessionSetup,
      EncodeSessionSetup(static_cast<std::uint16_t>(
                             kSigningEnabled | (m_options.requireSigning ? kSigningRequired : 0)),
                         token));
}

Result Smb2Connection::OnSessionSetup(const Header& h, ByteView message) {
  ++m_setupRound;
  if (h.status != kStatusSuccess && h.status != kStatusMoreProcessing) {
    return Fail(IsLoginRefusal(h.status) ? LoginFailure() : kProtocolError);
  }
  SessionSetupResponse s;
  if (DecodeSessionSetup(message, &s) != kErrorSuccess) return Fail(kProtocolError);
  SpnegoAnswer answer;
  const Mechanism mechanism = m_kerberos ? Mechanism::Kerberos : Mechanism::Ntlm;
  if (!s.securityBlob.empty()) {
    if (ParseSpnegoAnswer(s.securityBlob, &answer) != kErrorSuccess ||
        !SpnegoChose(answer, mechanism) || answer.state == NegState::Reject) {
      return Fail(h.status == kStatusSuccess ? kProtocolError : LoginFailure());
    }
  }
  if (h.status == kStatusMoreProcessing) {
    // Kerberos takes one round trip: the ticket, then the server's proof.
    if (m_kerberos || m_setupRound != 1 || answer.token.empty()) return Fail(kProtocolError);
    m_sessionId = h.sessionId;
    if (m_dialect == kSmb311) m_preauth = Sha512({m_preauth, message});
    Bytes auth;
    if (Result r = m_ntlm->Authenticate(answer.token, &auth); r != kErrorSuccess) return Fail(r);
    Bytes mic;
    if (m_ntlm->HasSessionKey()) {
      auto sig = m_ntlm->Sign(SpnegoMechTypes());
      mic.assign(sig.begin(), sig.end());
    }
    Bytes token = SpnegoResponse(auth, mic);
    Wipe(auth);
    return Send(
        kSessionSetup,
        EncodeSessionSetup(static_cast<std::uint16_t>(
                               kSigningEnabled | (m_options.requireSigning ? kSigningRequired : 0)),
                           token));
  }
  // Success: the login is complete.
  if (m_kerberos && m_setupRound == 1) m_sessionId = h.sessionId;
  if (m_setupRound != (m_kerberos ? 1 : 2) || h.sessionId != m_sessionId) {
    return Fail(kProtocolError);
  }
  if (!s.securityBlob.empty() && answer.state != NegState::Completed &&
      answer.state != NegState::Absent) {
    return Fail(kProtocolError);
  }
  if (m_kerberos) {
    if (Result r = CompleteKerberos(answer); r != kErrorSuccess) return Fail(r);
  } else if (!answer.mechListMic.empty() &&
             !m_ntlm->Verify(SpnegoMechTypes(), answer.mechListMic)) {
    return Fail(kProtocolError);
  }
  const bool keyless = m_anonymous || (s.sessionFlags & (kSessionGuest | kSessionNull));
  // A named login must not quietly become a guest one.
  if (!m_anonymous && keyless) return Fail(kErrorLogonFailure);
  if (!keyless) {
    if (!m_kerberos) m_sessionKey = m_ntlm->SessionKey();
    m_haveKey = true;
    DeriveKeys();
    m_signing = m_options.requireSigning || (m_serverSecurityMode & kSigningRequired);
    // The server proves it holds the key by signing its final answer.
    if ((h.flags & kFlagSigned) || m_signing) {
      if (!VerifySignature(message)) return Fail(kProtocolError);
    }
  } else if (m_serverSecurityMode & kSigningRequired && !(s.sessionFlags & kSessionNull)) {
    return Fail(LoginFailure());
  }
  // Encryption belongs to the 3.x dialects: on 2.x the flags are ignored, as the server expects
  // (Samba sets them there too when it merely desires encryption).
  if ((s.sessionFlags & kSessionEncrypt) && m_dialect >= kSmb300) {
    if (Result r = StartEncrypting(); r != kErrorSuccess) return r;
  }
  m_phase = Phase::TreeConnect;
  return Send(kTreeConnect, EncodeTreeConnect(u"\\\\" + m_options.server + u"\\IPC$"));
}

Result Smb2Connection::CompleteKerberos(const SpnegoAnswer& answer) {
  // Mutual authentication: without the server's AP-REP nothing proves it read our ticket.
  if (answer.token.empty()) return kProtocolError;
  if (Result r = m_kerberos->Finish(answer.token); r != kErrorSuccess) return r;
  if (!answer.mechListMic.empty() &&
      !m_kerberos->VerifyMic(SpnegoMechTypes(Mechanism::Kerberos), answer.mechListMic)) {
    return kProtocolError;
  }
  if (Result r = m_kerberos->SessionKey(&m_fullSessionKey); r != kErrorSuccess) return r;
  // Signing and 128-bit keys take the first 16 bytes (an AES-256 subkey has 32).
  m_sessionKey.fill(0);
  std::copy_n(m_fullSessionKey.begin(), std::min(m_fullSessionKey.size(), m_sessionKey.size()),
              m_sessionKey.begin());
  return kErrorSuccess;
}

Result Smb2Connection::OnTreeConnect(const Header& h, ByteView message) {
  if (h.status == kStatusAccessDenied) return Fail(LoginFailure());
  if (h.status == kStatusBadNetworkName) return Fail(kErrorBadNetName);
  if (h.status != kStatusSuccess) return Fail(kProtocolError);
  TreeConnectResponse t;
  if (DecodeTreeConnect(message, &t) != kErrorSuccess || t.shareType != kShareTypePipe) {
    return Fail(kProtocolError);
  }
  m_treeId = h.treeId;
  if ((t.shareFlags & kShareEncrypt) && !m_encrypt && m_dialect >= kSmb300) {
    if (Result r = StartEncrypting(); r != kErrorSuccess) return r;
  }
  m_phase = Phase::Create;
  // 3.0 and 3.0.2 have no integrity check of NEGOTIATE in the keys (3.1.1 has): ask the server,
  // under the session's signature, what it chose. The pipe opens in the same flight.
  if ((m_dialect == kSmb300 || m_dialect == kSmb302) && m_haveKey) {
    if (Result r = Send(kIoctl, EncodeIoctlValidateNegotiate(m_offered), 1, /*alwaysSign=*/true);
        r != kErrorSuccess) {
      return r;
    }
    m_validating = true;
    m_validateId = m_awaited;
    if (m_credits == 0 || m_options.pipe.empty()) {
      m_phase = Phase::Validate;  // the pipe (if any) once the check is answered
      return kErrorSuccess;
    }
  }
  if (m_options.pipe.empty()) {
    m_phase = Phase::Ready;
    return kErrorSuccess;
  }
  return Send(kCreate, EncodeCreatePipe(m_options.pipe));
}

Result Smb2Connection::OnCreate(const Header& h, ByteView message) {
  // A service started on demand (Windows Server) has no pipe for the first second or so; worth
  // another try, where a missing pipe is not.
  if (h.status == kStatusPipeNotAvailable) return Fail(kPipeStarting);
  // The login stood; the pipe's own permissions turned us away.
  if (h.status == kStatusAccessDenied) return Fail(kPipeDenied);
  if (h.status != kStatusSuccess) return Fail(kPipeUnavailable);
  if (DecodeCreate(message, &m_file) != kErrorSuccess) return Fail(kProtocolError);
  m_fileOpen = true;
  m_openPipes.push_back(m_file);
  if (m_validating) {
    m_phase = Phase::Validate;
    m_awaited = m_validateId;
    m_waiting = true;
    return kErrorSuccess;
  }
  m_phase = Phase::Ready;
  return kErrorSuccess;
}

Result Smb2Connection::OnOpenPipe(const Header& h, ByteView message) {
  // Unlike the login's pipe, a refused one leaves the session standing for the others.
  m_phase = Phase::Ready;
  if (h.status == kStatusPipeNotAvailable) {
    m_pipeResult = kPipeStarting;
  } else if (h.status == kStatusAccessDenied) {
    m_pipeResult = kPipeDenied;
  } else if (h.status != kStatusSuccess) {
    m_pipeResult = kPipeUnavailable;
  } else {
    FileId file{};
    if (DecodeCreate(message, &file) != kErrorSuccess) return Fail(kProtocolError);
    m_file = file;
    m_fileOpen = true;
    m_openPipes.push_back(file);
  }
  return kErrorSuccess;
}

Result Smb2Connection::OnClosePipe(const Header& h) {
  if (h.command != kClose) return Fail(kProtocolError);
  m_phase = Phase::Ready;
  // Closed already (the server ended it): nothing is left open either way.
  m_pipeResult = h.status == kStatusSuccess ? kErrorSuccess : kPipeUnavailable;
  return kErrorSuccess;
}

Result Smb2Connection::OnLogoff(const Header& h) {
  if (h.command == kClose) {
    auto closing = std::find(m_closingIds.begin(), m_closingIds.end(), h.messageId);
    if (closing == m_closingIds.end()) return Fail(kProtocolError);
    m_closingIds.erase(closing);
    m_waiting = true;  // the logoff's answer is still to come
    return kErrorSuccess;
  }
  if (h.command != kLogoff || h.messageId != m_awaited) return Fail(kProtocolError);
  m_sessionId = 0;
  m_phase = Phase::Done;
  return kErrorSuccess;
}

Result Smb2Connection::OnValidateNegotiate(const Header& h, ByteView message) {
  m_validating = false;
  if (h.command != kIoctl || h.status == kStatusAccessDenied) return Fail(kProtocolError);
  if (h.status == kStatusSuccess) {
    ValidateNegotiateResponse v;
    if (DecodeValidateNegotiate(message, &v) != kErrorSuccess) return Fail(kProtocolError);
    // Anything else than what NEGOTIATE said means someone changed it on the way.
    if (v.capabilities != m_serverCapabilities || v.serverGuid != m_serverGuid ||
        v.securityMode != m_serverSecurityMode || v.dialect != m_dialect) {
      return Fail(kProtocolError);
    }
    m_validated = true;
  }
  // Another refusal is a server without the check; its signature shows the answer is its own.
  if (m_phase == Phase::Create) return kErrorSuccess;  // the pipe's answer is still awaited
  m_waiting = false;
  if (m_fileOpen || m_options.pipe.empty()) {
    m_phase = Phase::Ready;
    return kErrorSuccess;
  }
  m_phase = Phase::Create;
  return Send(kCreate, EncodeCreatePipe(m_options.pipe));
}

Result Smb2Connection::OnData(const Header& h, ByteView message) {
  const bool ioctl = m_phase == Phase::Transceive;
  if (h.command != (ioctl ? kIoctl : kRead)) return Fail(kProtocolError);
  if (h.status != kStatusSuccess && h.status != kStatusBufferOverflow) {
    if (h.status == kStatusPipeBroken || h.status == kStatusPipeDisconnected ||
        h.status == kStatusUserSessionDeleted || h.status == kStatusNetworkSessionExpired) {
      return Fail(kConnectionLost);
    }
    return Fail(kProtocolError);
  }
  Bytes data;
  if ((ioctl ? DecodeIoctl(message, &data) : DecodeRead(message, &data)) != kErrorSuccess) {
    return Fail(kProtocolError);
  }
  if (m_response.size() + data.size() > kMaxTransact * 4) return Fail(kProtocolError);
  m_response.insert(m_response.end(), data.begin(), data.end());
  if (h.status == kStatusBufferOverflow) {
    // The rest of this pipe message, however many reads it takes.
    if (data.empty()) return Fail(kProtocolError);
    m_phase = Phase::Read;
    return Send(kRead, EncodeRead(m_file, m_options.maxOutput));
  }
  m_phase = Phase::Ready;
  return kErrorSuccess;
}

std::size_t Smb2Connection::BatchSlot(std::uint64_t messageId) const {
  return static_cast<std::size_t>(std::find(m_batchIds.begin(), m_batchIds.end(), messageId) -
                                  m_batchIds.begin());
}

bool Smb2Connection::Awaits(std::uint64_t messageId) const {
  if (m_phase == Phase::Logoff) {
    return messageId == m_awaited ||
           std::find(m_closingIds.begin(), m_closingIds.end(), messageId) != m_closingIds.end();
  }
  if (m_phase != Phase::Batch && m_phase != Phase::Exchange) {
    return messageId == m_awaited || (m_validating && messageId == m_validateId);
  }
  // Answers of a flight may come in any order, but each only once (an interim one before it).
  const std::size_t slot = BatchSlot(messageId);
  return slot < m_batchIds.size() && !m_batchDone[slot];
}

Result Smb2Connection::OnBatchData(const Header& h, ByteView message) {
  const std::size_t slot = BatchSlot(h.messageId);
  if (h.command != kIoctl) return Fail(kProtocolError);
  // An overflowing answer would need READs while later answers are on their way.
  if (h.status != kStatusSuccess) {
    if (h.status == kStatusPipeBroken || h.status == kStatusPipeDisconnected ||
        h.status == kStatusUserSessionDeleted || h.status == kStatusNetworkSessionExpired) {
      return Fail(kConnectionLost);
    }
    return Fail(kProtocolError);
  }
  if (DecodeIoctl(message, &m_batchAnswers[slot]) != kErrorSuccess) {
    return Fail(kProtocolError);
  }
  return SettleBatchSlot(slot);
}

// One answer of a flight is in: wait for the rest, or the flight is done.
Result Smb2Connection::SettleBatchSlot(std::size_t slot) {
  m_batchDone[slot] = true;
  if (--m_batchLeft > 0) {
    m_waiting = true;
    return kErrorSuccess;
  }
  m_phase = Phase::Ready;
  return kErrorSuccess;
}

Result Smb2Connection::OnExchangeAnswer(const Header& h, ByteView message) {
  const std::size_t slot = BatchSlot(h.messageId);
  if (h.command != m_exchangeCommands[slot]) return Fail(kProtocolError);
  if (h.status == kStatusUserSessionDeleted || h.status == kStatusNetworkSessionExpired) {
    return Fail(kConnectionLost);
  }
  if (h.command == kTreeConnect && h.status == kStatusSuccess) {
    TreeConnectResponse t;
    if (DecodeTreeConnect(message, &t) != kErrorSuccess) return Fail(kProtocolError);
    // As for IPC$: a share that wants its traffic sealed has it so from here on.
    if ((t.shareFlags & kShareEncrypt) && !m_encrypt && m_dialect >= kSmb300) {
      if (Result r = StartEncrypting(); r != kErrorSuccess) return r;
    }
  }
  ExchangeAnswer& answer = m_exchangeAnswers[slot];
  answer.status = h.status;
  answer.treeId = h.treeId;
  answer.message.assign(message.begin(), message.end());
  return SettleBatchSlot(slot);
}

}  // namespace pw::smb2
