#pragma once
// The server's side of an SMB2 connection, played by hand for the state machine's tests: it
// reads what the connection queued and builds the answers a server would send (signed with the
// session's key when there is one), so a test can deliver them in any order, twice, or not at
// all.
#include <gtest/gtest.h>

#include "ServerMessages.h"
#include "platform/smb2/Crypto.h"
#include "platform/smb2/Smb2Codec.h"
#include "platform/smb2/Smb2Connection.h"
#include "platform/smb2/Spnego.h"

namespace pw::smb2::test {

struct Request {
  Header header;
  Bytes message;  // unframed, header included
};

class FakeSmb2Server {
 public:
  static constexpr std::uint64_t kSessionId = 0x0000A1B2C3D4E5F6ULL;
  static constexpr std::uint32_t kTreeId = 7;

  FakeSmb2Server(Smb2Connection& connection, std::uint16_t dialect, bool named)
      : m_c(connection), m_dialect(dialect), m_named(named) {
    m_serverGuid.fill(0x5E);
    m_sessionKey.fill(0x55);
    if (named) {
      NtlmFixedValues fixed;
      fixed.clientChallenge.fill(0xAA);
      fixed.exportedSessionKey = m_sessionKey;
      m_c.Ntlm().FixValues(fixed);
    }
  }

  // What the server says about itself in NEGOTIATE (validation compares against these).
  std::uint32_t capabilities = kCapLargeMtu;
  std::uint16_t securityMode = kSigningEnabled;
  std::uint16_t credits = 32;  // granted with each answer
  Guid& ServerGuid() { return m_serverGuid; }
  Bytes negotiateRequest;  // as the connection sent it

  // Everything the connection has queued since the last call.
  std::vector<Request> Take() {
    std::vector<Request> out;
    Bytes all(m_c.Output().begin(), m_c.Output().end());
    m_c.OutputSent(all.size());
    for (std::size_t at = 0; at + 4 <= all.size();) {
      std::optional<std::size_t> length = FrameLength(all.data() + at);
      EXPECT_TRUE(length.has_value());
      if (!length) break;
      Request r;
      r.message.assign(all.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       all.begin() + static_cast<std::ptrdiff_t>(at + 4 + *length));
      ByteReader h(r.message);
      h.Skip(12);
      r.header.command = h.U16();
      h.U16();
      r.header.flags = h.U32();
      h.U32();
      r.header.messageId = h.U64();
      out.push_back(std::move(r));
      at += 4 + *length;
    }
    return out;
  }

  // A framed answer to a request; signed once the session has its key, unless told not to.
  Bytes Answer(const Request& to, std::uint32_t status, const Bytes& body,
               std::uint32_t extraFlags = 0, bool sign = true) const {
    Header h;
    h.command = to.header.command;
    h.status = status;
    h.messageId = to.header.messageId;
    h.credits = credits;
    h.flags = kFlagServerToRedir | extraFlags;
    if (h.flags & kFlagAsync) h.asyncId = 0x99;
    h.sessionId = to.header.command == kNegotiate ? 0 : kSessionId;
    h.treeId = kTreeId;
    ByteWriter w;
    EncodeHeader(h, &w);
    if (h.flags & kFlagAsync) {  // the async id sits where the tree id does
      Bytes& m = w.Data();
      for (int i = 0; i < 8; ++i) m[32 + i] = static_cast<std::uint8_t>(h.asyncId >> (8 * i));
    }
    w.Append(body);
    Bytes message = std::move(w.Data());
    if (sign && m_keyed) Sign(&message);
    return Frame(message);
  }

  static Bytes NegotiateBody(std::uint16_t dialect, std::uint16_t securityMode,
                             std::uint32_t capabilities, const Guid& guid) {
    ByteWriter w;
    w.U16(65);
    w.U16(securityMode);
    w.U16(dialect);
    w.U16(0);
    w.Append(guid);
    w.U32(capabilities);
    w.U32(65536);  // max transact
    w.U32(65536);
    w.U32(65536);
    w.Zeros(16);
    w.U16(static_cast<std::uint16_t>(kHeaderSize + 64));
    w.U16(0);
    w.U32(0);
    return std::move(w.Data());
  }
  static Bytes SessionSetupBody(std::uint16_t flags, const Bytes& blob) {
    ByteWriter w;
    w.U16(9);
    w.U16(flags);
    w.U16(static_cast<std::uint16_t>(kHeaderSize + 8));
    w.U16(static_cast<std::uint16_t>(blob.size()));
    w.Append(blob);
    if (blob.empty()) w.U8(0);
    return std::move(w.Data());
  }
  static Bytes TreeConnectBody() {
    ByteWriter w;
    w.U16(16);
    w.U8(kShareTypePipe);
    w.U8(0);
    w.U32(0);
    w.U32(0);
    w.U32(0x001F01FF);
    return std::move(w.Data());
  }
  // A CREATE answer whose file id counts up from `first`.
  static Bytes CreateBody(std::uint8_t first = 0xF0) {
    ByteWriter w;
    w.U16(89);
    w.Zeros(62);
    for (std::uint8_t i = 0; i < 16; ++i) w.U8(static_cast<std::uint8_t>(first + i));
    w.Zeros(8);
    return std::move(w.Data());
  }
  static Bytes CloseBody() {
    ByteWriter w;
    w.U16(60);
    w.Zeros(58);
    return std::move(w.Data());
  }
  // The file id a CLOSE request names.
  static FileId ClosedFile(const Request& r) {
    FileId file{};
    ByteReader b(r.message, kHeaderSize + 8);
    ByteView id = b.Span(file.size());
    if (b.Ok()) std::copy(id.begin(), id.end(), file.begin());
    return file;
  }
  static Bytes IoctlBody(std::uint32_t code, const Bytes& data) {
    return test::IoctlBody(data.empty() ? 0 : static_cast<std::uint32_t>(kHeaderSize + 48),
                           static_cast<std::uint32_t>(data.size()), data, code);
  }
  static Bytes ReadBody(const Bytes& data) {
    return test::ReadBody(static_cast<std::uint8_t>(kHeaderSize + 16),
                          static_cast<std::uint32_t>(data.size()), data);
  }
  // The pipe's data in an IOCTL request.
  static Bytes IoctlInput(const Request& r) {
    ByteReader b(r.message, kHeaderSize + 24);
    std::uint32_t offset = b.U32();
    std::uint32_t count = b.U32();
    if (!b.Ok() || offset + count > r.message.size()) return {};
    return Bytes(r.message.begin() + offset, r.message.begin() + offset + count);
  }
  static std::uint32_t IoctlCode(const Request& r) {
    return ByteReader(r.message, kHeaderSize + 4).U32();
  }

  // Negotiate and session setup: up to the tree connect request, which is returned.
  Request LogIn() {
    m_c.Start();
    std::vector<Request> sent = Take();
    EXPECT_EQ(sent.size(), 1u);
    negotiateRequest = sent.at(0).message;
    Feed(Answer(sent.at(0), 0, NegotiateBody(m_dialect, securityMode, capabilities, m_serverGuid)));
    sent = Take();
    EXPECT_EQ(sent.size(), 1u);
    Feed(Answer(sent.at(0), kStatusMoreProcessing,
                SessionSetupBody(0, SpnegoResponse(Challenge(), {}))));
    sent = Take();
    EXPECT_EQ(sent.size(), 1u);
    if (m_named) {
      m_keyed = true;
      if (m_dialect >= kSmb300) {
        static constexpr std::uint8_t kLabel[] = "SMB2AESCMAC";
        static constexpr std::uint8_t kContext[] = "SmbSign";
        m_signingKey = DeriveKey(m_sessionKey, kLabel, kContext);
      } else {
        m_signingKey = m_sessionKey;
      }
    }
    Feed(Answer(sent.at(0), 0, SessionSetupBody(0, {})));
    sent = Take();
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.at(0).header.command, kTreeConnect);
    return sent.at(0);
  }

  // The whole login up to Ready; the connection's validation of 3.0/3.0.2 is answered as a
  // server would.
  void Open() {
    Request tree = LogIn();
    Feed(Answer(tree, 0, TreeConnectBody()));
    std::vector<Request> sent = Take();
    for (const Request& r : sent) {
      if (r.header.command == kCreate) {
        Feed(Answer(r, 0, CreateBody()));
      } else {
        ASSERT_EQ(r.header.command, kIoctl);
        Feed(Answer(r, 0, IoctlBody(IoctlCode(r), ValidateAnswer())));
      }
    }
    ASSERT_EQ(m_c.CurrentPhase(), Smb2Connection::Phase::Ready);
  }

  Bytes ValidateAnswer() const {
    ByteWriter w;
    w.U32(capabilities);
    w.Append(m_serverGuid);
    w.U16(securityMode);
    w.U16(m_dialect);
    return std::move(w.Data());
  }

  void Feed(const Bytes& framed) {
    if (record != nullptr) record->insert(record->end(), framed.begin(), framed.end());
    ASSERT_EQ(m_c.Input(framed), kErrorSuccess);
  }
  Bytes* record = nullptr;  // when set, everything fed is appended (to make fuzzing seeds)

  bool Verify(const Request& r) const {
    if (!(r.header.flags & kFlagSigned)) return false;
    Bytes copy = r.message;
    std::fill(copy.begin() + kSignatureOffset, copy.begin() + kSignatureOffset + 16, 0);
    Sign(&copy);
    return std::equal(copy.begin(), copy.end(), r.message.begin());
  }

 private:
  static Bytes Challenge() {
    // With key exchange, as Samba answers.
    const Bytes info = {0x02, 0x00, 0x02, 0x00, 'D', 0, 0x00, 0x00, 0x00, 0x00};
    return NtlmChallenge(0xE2898215, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, info);
  }

  void Sign(Bytes* message) const {
    Bytes& m = *message;
    m[16] |= kFlagSigned;
    const auto sig = MessageSignature(m_dialect, m_signingKey, m);
    std::copy(sig.begin(), sig.end(), m.begin() + kSignatureOffset);
  }

  Smb2Connection& m_c;
  std::uint16_t m_dialect;
  bool m_named;
  bool m_keyed = false;
  Guid m_serverGuid{};
  Key16 m_sessionKey{};
  Key16 m_signingKey{};
};

}  // namespace pw::smb2::test
