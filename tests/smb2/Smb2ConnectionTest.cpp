// The connection's state machine against a server played by hand: answers to calls in one
// flight are matched by message id whatever order they come in, and an answer nobody waits
// for breaks the connection instead of being served.
#include <gtest/gtest.h>

#include <functional>

#include "FakeSmb2Server.h"

namespace pw::smb2 {
namespace {

using test::FakeSmb2Server;
using test::kStatusNotSupported;
using test::Request;

ConnectionOptions Options(std::vector<std::uint16_t> dialects) {
  ConnectionOptions o;
  o.server = u"127.0.0.2";
  o.pipe = u"winreg";
  o.dialects = std::move(dialects);
  return o;
}

NtlmIdentity Named() {
  std::u16string password = u"pw";
  return MakeIdentity(u"user", u"", &password);
}

// Each call's answer names its request, so a mix-up shows.
Bytes AnswerFor(const Bytes& request) {
  Bytes answer = {'a', 'n', 's'};
  answer.insert(answer.end(), request.begin(), request.end());
  return answer;
}

struct Login {
  const char* what;
  std::uint16_t dialect;
  bool named;  // named logins sign every message
};
const Login kLogins[] = {{"anonymous 2.1", kSmb210, false},
                         {"named 2.1, signed", kSmb210, true},
                         {"named 3.0.2, signed", kSmb302, true}};

TEST(Smb2ConnectionBatch, AnswersInAnyOrderGoToTheirCalls) {
  // Each delivery lists which request's answer comes next; "interim" before a final answer is
  // the server's STATUS_PENDING for that request.
  struct Step {
    std::size_t request;
    bool interim = false;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool oneBuffer;  // everything in one read
  };
  const Case cases[] = {
      {"in order", {{0}, {1}, {2}, {3}}, false},
      {"reversed", {{3}, {2}, {1}, {0}}, false},
      {"shuffled", {{2}, {0}, {3}, {1}}, false},
      {"reversed in one read", {{3}, {2}, {1}, {0}}, true},
      {"interim answers first", {{1, true}, {3, true}, {0}, {3}, {2}, {1}}, false},
      {"interim and final in one read", {{2, true}, {0}, {1}, {2}, {3}}, true},
  };
  for (const Login& login : kLogins) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << login.what << ": " << c.what);
      Smb2Connection conn(Options({login.dialect}),
                          login.named ? Named() : MakeIdentity(u"", u"", nullptr));
      FakeSmb2Server server(conn, login.dialect, login.named);
      server.Open();
      ASSERT_EQ(conn.Signing(), login.named);
      std::vector<Bytes> calls;
      for (std::uint8_t i = 0; i < 4; ++i) calls.push_back(Bytes{'c', 'a', 'l', 'l', i});
      ASSERT_EQ(conn.StartTransceiveBatch(calls), kErrorSuccess);
      std::vector<Request> sent = server.Take();
      ASSERT_EQ(sent.size(), calls.size());
      for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(FakeSmb2Server::IoctlInput(sent[i]), calls[i]);
        EXPECT_EQ(server.Verify(sent[i]), login.named);
      }
      // Every final answer counts as a sign of life (the client's timeout starts again on it);
      // an interim one does not, or a server could hold a call past the timeout with them.
      const std::uint64_t before = conn.Answers();
      std::uint64_t finals = 0;
      Bytes all;
      for (const Step& s : c.steps) {
        const Request& r = sent[s.request];
        Bytes framed = s.interim
                           ? server.Answer(r, kStatusPending, FakeSmb2Server::IoctlBody(0, {}),
                                           kFlagAsync, /*sign=*/false)
                           : server.Answer(r, kStatusSuccess,
                                           FakeSmb2Server::IoctlBody(kFsctlPipeTransceive,
                                                                     AnswerFor(calls[s.request])));
        if (c.oneBuffer) {
          all.insert(all.end(), framed.begin(), framed.end());
        } else {
          ASSERT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Batch);
          ASSERT_EQ(conn.Input(framed), kErrorSuccess);
          if (!s.interim) ++finals;
          EXPECT_EQ(conn.Answers() - before, finals);
        }
      }
      if (c.oneBuffer) {
        ASSERT_EQ(conn.Input(all), kErrorSuccess);
      }
      EXPECT_EQ(conn.Answers() - before, calls.size());
      ASSERT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
      EXPECT_FALSE(conn.Busy());
      ASSERT_EQ(conn.BatchAnswers().size(), calls.size());
      for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(conn.BatchAnswers()[i], AnswerFor(calls[i])) << i;
      }
    }
  }
}

TEST(Smb2ConnectionBatch, AnswersNobodyAwaitsBreakTheConnection) {
  using Spoil = std::function<Bytes(const FakeSmb2Server&, const std::vector<Request>&,
                                    const std::vector<Bytes>&)>;
  auto answer = [](const FakeSmb2Server& s, const Request& r, const Bytes& call,
                   std::uint32_t status = kStatusSuccess) {
    return s.Answer(r, status, FakeSmb2Server::IoctlBody(kFsctlPipeTransceive, AnswerFor(call)));
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* what;
    Spoil input;
    Result expected;
  };
  const Case cases[] = {
      {"an unknown message id",
       [&](const FakeSmb2Server& s, const std::vector<Request>& sent, const std::vector<Bytes>& c) {
         Request stranger = sent[1];
         stranger.header.messageId = 999;
         return join({answer(s, sent[0], c[0]), answer(s, stranger, c[1])});
       },
       kProtocolError},
      {"an id from before the batch",
       [&](const FakeSmb2Server& s, const std::vector<Request>& sent, const std::vector<Bytes>& c) {
         Request old = sent[0];
         old.header.messageId = sent[0].header.messageId - 1;
         return answer(s, old, c[0]);
       },
       kProtocolError},
      {"the same answer twice",
       [&](const FakeSmb2Server& s, const std::vector<Request>& sent, const std::vector<Bytes>& c) {
         return join({answer(s, sent[2], c[2]), answer(s, sent[2], c[2])});
       },
       kProtocolError},
      {"an interim answer after the final one",
       [&](const FakeSmb2Server& s, const std::vector<Request>& sent, const std::vector<Bytes>& c) {
         return join({answer(s, sent[1], c[1]),
                      s.Answer(sent[1], kStatusPending, FakeSmb2Server::IoctlBody(0, {}),
                               kFlagAsync, false)});
       },
       kProtocolError},
      {"another command under a call's id",
       [&](const FakeSmb2Server& s, const std::vector<Request>& sent, const std::vector<Bytes>&) {
         Request read = sent[0];
         read.header.command = kRead;
         return s.Answer(read, 0, FakeSmb2Server::ReadBody({1, 2}));
       },
       kProtocolError},
      // Its rest would have to be read while the other answers are still coming.
      {"an answer that overflows",
       [&](const FakeSmb2Server& s, const std::vector<Request>& sent, const std::vector<Bytes>& c) {
         return answer(s, sent[3], c[3], kStatusBufferOverflow);
       },
       kProtocolError},
      {"the pipe broken",
       [&](const FakeSmb2Server& s, const std::vector<Request>& sent, const std::vector<Bytes>&) {
         return s.Answer(sent[0], kStatusPipeBroken, {9, 0, 0, 0, 0, 0, 0, 0, 0});
       },
       kConnectionLost},
  };
  for (const Login& login : kLogins) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << login.what << ": " << c.what);
      Smb2Connection conn(Options({login.dialect}),
                          login.named ? Named() : MakeIdentity(u"", u"", nullptr));
      FakeSmb2Server server(conn, login.dialect, login.named);
      server.Open();
      std::vector<Bytes> calls;
      for (std::uint8_t i = 0; i < 4; ++i) calls.push_back(Bytes{'c', 'a', 'l', 'l', i});
      ASSERT_EQ(conn.StartTransceiveBatch(calls), kErrorSuccess);
      std::vector<Request> sent = server.Take();
      ASSERT_EQ(sent.size(), calls.size());
      EXPECT_EQ(conn.Input(c.input(server, sent, calls)), c.expected);
      EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Failed);
      // Nothing more is taken, the rest of the answers included.
      Bytes rest;
      for (std::size_t i = 0; i < sent.size(); ++i) {
        Bytes a = answer(server, sent[i], calls[i]);
        rest.insert(rest.end(), a.begin(), a.end());
      }
      EXPECT_EQ(conn.Input(rest), c.expected);
      EXPECT_EQ(conn.StartTransceiveBatch(calls), c.expected);
    }
  }
  // A late copy of an answer, once the batch is complete, is no answer to anything.
  Smb2Connection conn(Options({kSmb210}), MakeIdentity(u"", u"", nullptr));
  FakeSmb2Server server(conn, kSmb210, false);
  server.Open();
  const std::vector<Bytes> calls = {{1}, {2}};
  ASSERT_EQ(conn.StartTransceiveBatch(calls), kErrorSuccess);
  std::vector<Request> sent = server.Take();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(
      conn.Input(join({answer(server, sent[1], calls[1]), answer(server, sent[0], calls[0])})),
      kErrorSuccess);
  ASSERT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
  EXPECT_EQ(conn.Input(answer(server, sent[0], calls[0])), kProtocolError);
}

TEST(Smb2ConnectionBatch, SignedAnswersMustHoldTheirSignature) {
  Smb2Connection conn(Options({kSmb302}), Named());
  FakeSmb2Server server(conn, kSmb302, true);
  server.Open();
  const std::vector<Bytes> calls = {{1}, {2}, {3}};
  ASSERT_EQ(conn.StartTransceiveBatch(calls), kErrorSuccess);
  std::vector<Request> sent = server.Take();
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_EQ(conn.Input(server.Answer(
                sent[2], 0, FakeSmb2Server::IoctlBody(kFsctlPipeTransceive, AnswerFor(calls[2])))),
            kErrorSuccess);
  // Unsigned, then signed but altered.
  EXPECT_EQ(conn.Input(server.Answer(
                sent[0], 0, FakeSmb2Server::IoctlBody(kFsctlPipeTransceive, AnswerFor(calls[0])), 0,
                /*sign=*/false)),
            kProtocolError);
  Smb2Connection conn2(Options({kSmb302}), Named());
  FakeSmb2Server server2(conn2, kSmb302, true);
  server2.Open();
  ASSERT_EQ(conn2.StartTransceiveBatch(calls), kErrorSuccess);
  sent = server2.Take();
  Bytes altered = server2.Answer(
      sent[1], 0, FakeSmb2Server::IoctlBody(kFsctlPipeTransceive, AnswerFor(calls[1])));
  altered.back() ^= 1;
  EXPECT_EQ(conn2.Input(altered), kProtocolError);
}

TEST(Smb2ConnectionCall, InterimAndOverflowingAnswerThenReads) {
  for (const Login& login : kLogins) {
    SCOPED_TRACE(login.what);
    Smb2Connection conn(Options({login.dialect}),
                        login.named ? Named() : MakeIdentity(u"", u"", nullptr));
    FakeSmb2Server server(conn, login.dialect, login.named);
    server.Open();
    ASSERT_EQ(conn.StartTransceive(Bytes{1, 2, 3}), kErrorSuccess);
    std::vector<Request> sent = server.Take();
    ASSERT_EQ(sent.size(), 1u);
    server.Feed(server.Answer(sent[0], kStatusPending, FakeSmb2Server::IoctlBody(0, {}), kFlagAsync,
                              false));
    EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Transceive);
    server.Feed(server.Answer(sent[0], kStatusBufferOverflow,
                              FakeSmb2Server::IoctlBody(kFsctlPipeTransceive, {'a', 'b'}),
                              kFlagAsync));
    sent = server.Take();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].header.command, kRead);
    server.Feed(server.Answer(sent[0], kStatusBufferOverflow, FakeSmb2Server::ReadBody({'c'})));
    sent = server.Take();
    ASSERT_EQ(sent.size(), 1u);
    server.Feed(server.Answer(sent[0], 0, FakeSmb2Server::ReadBody({'d', 'e'})));
    ASSERT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
    EXPECT_EQ(conn.Response(), (Bytes{'a', 'b', 'c', 'd', 'e'}));
  }
}

// --- the 3.0/3.0.2 check of NEGOTIATE after the tree connect ---

// The tree connect answered; what the connection sends next, validation first.
struct AfterTree {
  std::vector<Request> sent;
  const Request* validate = nullptr;
  const Request* create = nullptr;
};
AfterTree AnswerTree(FakeSmb2Server& server) {
  Request tree = server.LogIn();
  server.Feed(server.Answer(tree, 0, FakeSmb2Server::TreeConnectBody()));
  AfterTree out;
  out.sent = server.Take();
  for (const Request& r : out.sent) {
    if (r.header.command == kIoctl) out.validate = &r;
    if (r.header.command == kCreate) out.create = &r;
  }
  return out;
}

TEST(Smb2ConnectionValidate, SentOn30And302OnlyBesideThePipeOpen) {
  struct Case {
    const char* what;
    std::uint16_t dialect;
    bool named;
    bool requireSigning;
    bool validates;
  };
  const Case cases[] = {
      {"3.0.2", kSmb302, true, true, true},
      {"3.0", kSmb300, true, true, true},
      {"3.0.2 without signing asked", kSmb302, true, false, true},
      {"3.0.2 anonymous: no key to sign it with", kSmb302, false, true, false},
      {"2.1", kSmb210, true, true, false},
      {"2.0.2", kSmb202, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionOptions options = Options({kSmb202, kSmb210, kSmb300, kSmb302});
    options.requireSigning = c.requireSigning;
    Smb2Connection conn(options, c.named ? Named() : MakeIdentity(u"", u"", nullptr));
    FakeSmb2Server server(conn, c.dialect, c.named);
    AfterTree next = AnswerTree(server);
    ASSERT_NE(next.create, nullptr);
    if (!c.validates) {
      EXPECT_EQ(next.sent.size(), 1u);
      continue;
    }
    ASSERT_EQ(next.sent.size(), 2u);
    ASSERT_NE(next.validate, nullptr);
    EXPECT_EQ(conn.Signing(), c.requireSigning);
    // Signed even when the session is not, and carrying exactly what NEGOTIATE offered.
    EXPECT_TRUE(server.Verify(*next.validate));
    const Request& v = *next.validate;
    EXPECT_EQ(FakeSmb2Server::IoctlCode(v), kFsctlValidateNegotiateInfo);
    EXPECT_EQ(Bytes(v.message.begin() + kHeaderSize + 8, v.message.begin() + kHeaderSize + 24),
              Bytes(16, 0xFF));                                     // no file
    EXPECT_EQ(ByteReader(v.message, kHeaderSize + 44).U32(), 24u);  // room for the answer only
    const Bytes input = FakeSmb2Server::IoctlInput(v);
    const Bytes& n = server.negotiateRequest;
    ASSERT_EQ(input.size(), 24u + 2u * 4u);
    ByteReader in(input);
    EXPECT_EQ(in.U32(), ByteReader(n, kHeaderSize + 8).U32());  // capabilities
    EXPECT_EQ(Bytes(input.begin() + 4, input.begin() + 20),
              Bytes(n.begin() + kHeaderSize + 12, n.begin() + kHeaderSize + 28));  // guid
    in.Skip(16);
    EXPECT_EQ(in.U16(), ByteReader(n, kHeaderSize + 4).U16());  // security mode
    EXPECT_EQ(in.U16(), 4);
    for (std::uint16_t d : {kSmb202, kSmb210, kSmb300, kSmb302}) EXPECT_EQ(in.U16(), d);
  }
}

TEST(Smb2ConnectionValidate, TheServersAnswerMustMatchItsNegotiate) {
  using Change = std::function<Bytes(const FakeSmb2Server&, const Request&)>;
  auto with = [](std::function<void(Bytes&)> spoil, std::uint32_t status = 0, bool sign = true) {
    return [=](const FakeSmb2Server& s, const Request& r) {
      Bytes info = s.ValidateAnswer();
      spoil(info);
      return s.Answer(r, status, FakeSmb2Server::IoctlBody(kFsctlValidateNegotiateInfo, info), 0,
                      sign);
    };
  };
  auto refusal = [](std::uint32_t status) {
    return [=](const FakeSmb2Server& s, const Request& r) {
      return s.Answer(r, status, {9, 0, 0, 0, 0, 0, 0, 0, 0});
    };
  };
  auto same = [](Bytes&) {};
  struct Case {
    const char* what;
    Change answer;
    Result expected;
  };
  const Case cases[] = {
      {"the same", with(same), kErrorSuccess},
      {"other capabilities", with([](Bytes& b) { b[0] ^= 0x40; }), kProtocolError},
      {"another guid", with([](Bytes& b) { b[9] ^= 1; }), kProtocolError},
      {"signing required after all", with([](Bytes& b) { b[20] |= kSigningRequired; }),
       kProtocolError},
      {"another dialect", with([](Bytes& b) { b[22] = 0x10, b[23] = 0x02; }), kProtocolError},
      {"cut short", with([](Bytes& b) { b.resize(22); }), kProtocolError},
      {"too long", with([](Bytes& b) { b.push_back(0); }), kProtocolError},
      {"not signed", with(same, 0, /*sign=*/false), kProtocolError},
      {"access denied", refusal(kStatusAccessDenied), kProtocolError},
      // A server without the check says so, signed: the negotiation stands.
      {"not supported", refusal(kStatusNotSupported), kErrorSuccess},
      {"invalid device request", refusal(0xC0000010), kErrorSuccess},
      {"file closed", refusal(0xC0000128), kErrorSuccess},
      {"not signed refusal",
       [](const FakeSmb2Server& s, const Request& r) {
         return s.Answer(r, kStatusNotSupported, {9, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false);
       },
       kProtocolError},
      {"another control's answer",
       [](const FakeSmb2Server& s, const Request& r) {
         return s.Answer(r, 0, FakeSmb2Server::IoctlBody(kFsctlPipeTransceive, s.ValidateAnswer()));
       },
       kProtocolError},
  };
  for (int variant = 0; variant < 4; ++variant) {
    const bool validationFirst = variant & 1;
    const bool requireSigning = variant & 2;  // without, only the check is signed
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (validationFirst ? ", first" : ", last")
                                      << (requireSigning ? ", signing" : ""));
      ConnectionOptions options = Options({kSmb300, kSmb302});
      options.requireSigning = requireSigning;
      Smb2Connection conn(options, Named());
      FakeSmb2Server server(conn, kSmb302, true);
      server.capabilities = kCapLargeMtu | kCapEncryption;
      AfterTree next = AnswerTree(server);
      ASSERT_EQ(next.sent.size(), 2u);
      ASSERT_NE(next.validate, nullptr);
      const Bytes validation = c.answer(server, *next.validate);
      const Bytes create = server.Answer(*next.create, 0, FakeSmb2Server::CreateBody());
      Result r = kErrorSuccess;
      if (validationFirst) {
        r = conn.Input(validation);
        if (r == kErrorSuccess) {
          EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Create);
          r = conn.Input(create);
        }
      } else {
        ASSERT_EQ(conn.Input(create), kErrorSuccess);
        EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Validate);
        EXPECT_TRUE(conn.Busy());
        r = conn.Input(validation);
      }
      EXPECT_EQ(r, c.expected);
      EXPECT_EQ(conn.CurrentPhase(), c.expected == kErrorSuccess ? Smb2Connection::Phase::Ready
                                                                 : Smb2Connection::Phase::Failed);
      // Confirmed only by a matching answer; a server without the check confirms nothing.
      EXPECT_EQ(conn.NegotiateValidated(),
                c.expected == kErrorSuccess && std::string(c.what) == "the same");
      // One round trip for both.
      EXPECT_EQ(conn.Flights(), 5u);
      EXPECT_EQ(conn.Requests(), 6u);
    }
  }
}

// What a Windows server answers to the pipe's open, played by hand: a missing service, one that
// starts on demand, and permissions that turn the account away.
TEST(Smb2ConnectionCreate, ThePipesRefusalsAreToldApart) {
  struct Case {
    std::uint32_t status;
    Result expected;
  };
  for (const Case& c :
       {Case{0xC0000034 /* object name not found */, kPipeUnavailable},
        Case{kStatusPipeNotAvailable, kPipeStarting}, Case{kStatusAccessDenied, kPipeDenied}}) {
    Smb2Connection conn(Options({kSmb210}), Named());
    FakeSmb2Server server(conn, kSmb210, true);
    AfterTree next = AnswerTree(server);
    ASSERT_NE(next.create, nullptr);
    EXPECT_EQ(conn.Input(server.Answer(*next.create, c.status, {9, 0, 0, 0, 0, 0, 0, 0, 0})),
              c.expected)
        << std::hex << c.status;
    EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Failed);
  }
}

TEST(Smb2ConnectionValidate, WithOneCreditThePipeWaitsForTheCheck) {
  Smb2Connection conn(Options({kSmb302}), Named());
  FakeSmb2Server server(conn, kSmb302, true);
  server.credits = 1;  // each answer pays for the next request only
  Request tree = server.LogIn();
  server.Feed(server.Answer(tree, 0, FakeSmb2Server::TreeConnectBody()));
  std::vector<Request> sent = server.Take();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].header.command, kIoctl);
  EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Validate);
  server.Feed(server.Answer(
      sent[0], 0, FakeSmb2Server::IoctlBody(kFsctlValidateNegotiateInfo, server.ValidateAnswer())));
  sent = server.Take();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].header.command, kCreate);
  server.Feed(server.Answer(sent[0], 0, FakeSmb2Server::CreateBody()));
  EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
  EXPECT_EQ(conn.Flights(), 6u);
}

// --- pipes opened after the login, on the same session ---

// A login without a pipe is Ready after the tree connect (after the check on 3.0.2); a later
// CREATE that the server refuses leaves the session standing, one it grants becomes the pipe
// that calls go to. The refusals are those of a Windows server whose service starts on demand,
// is not there, or turns the account away.
TEST(Smb2ConnectionOpenPipe, RefusalsLeaveTheSessionStanding) {
  for (std::uint16_t dialect : {kSmb210, kSmb302}) {
    ConnectionOptions options = Options({dialect});
    options.pipe.clear();
    Smb2Connection conn(options, Named());
    FakeSmb2Server server(conn, dialect, true);
    AfterTree next = AnswerTree(server);
    EXPECT_EQ(next.create, nullptr) << dialect;
    if (next.validate != nullptr) {
      EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Validate);
      server.Feed(server.Answer(
          *next.validate, 0,
          FakeSmb2Server::IoctlBody(kFsctlValidateNegotiateInfo, server.ValidateAnswer())));
    }
    ASSERT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready) << dialect;

    struct Case {
      std::uint32_t status;
      Result expected;
    };
    for (const Case& c :
         {Case{kStatusPipeNotAvailable, kPipeStarting}, Case{kStatusAccessDenied, kPipeDenied},
          Case{0xC0000034 /* object name not found */, kPipeUnavailable}}) {
      ASSERT_EQ(conn.StartOpenPipe(u"svcctl"), kErrorSuccess);
      std::vector<Request> sent = server.Take();
      ASSERT_EQ(sent.size(), 1u);
      ASSERT_EQ(sent[0].header.command, kCreate);
      EXPECT_EQ(conn.Input(server.Answer(sent[0], c.status, {9, 0, 0, 0, 0, 0, 0, 0, 0})),
                kErrorSuccess);
      EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready) << std::hex << c.status;
      EXPECT_EQ(conn.PipeResult(), c.expected) << std::hex << c.status;
    }
    ASSERT_EQ(conn.StartOpenPipe(u"svcctl"), kErrorSuccess);
    std::vector<Request> sent = server.Take();
    ASSERT_EQ(sent.size(), 1u);
    server.Feed(server.Answer(sent[0], 0, FakeSmb2Server::CreateBody()));
    ASSERT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
    EXPECT_EQ(conn.PipeResult(), kErrorSuccess);
    EXPECT_EQ(conn.CurrentPipe()[0], 0xF0);

    // Calls go to the pipe selected: the new one, then another one of the session.
    for (std::uint8_t first : {std::uint8_t{0xF0}, std::uint8_t{0x00}}) {
      if (first == 0) conn.UsePipe(FileId{});
      ASSERT_EQ(conn.StartTransceive(Bytes{1, 2, 3}), kErrorSuccess);
      sent = server.Take();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].message.at(kHeaderSize + 8), first);  // the IOCTL's FileId
      EXPECT_EQ(sent[0].message.at(kHeaderSize + 23), first == 0 ? 0 : 0xFF);
      server.Feed(
          server.Answer(sent[0], 0, FakeSmb2Server::IoctlBody(kFsctlPipeTransceive, Bytes{7})));
      ASSERT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
    }
  }
}

// Each pipe is closed when its work ends: on its own while the session goes on, and the ones
// still open in the logoff's flight, so the goodbye costs no more round trips than before.
TEST(Smb2ConnectionClosePipe, PipesAreClosedAloneOrWithTheLogoff) {
  for (std::uint16_t dialect : {kSmb210, kSmb302}) {
    SCOPED_TRACE(dialect);
    Smb2Connection conn(Options({dialect}), Named());
    FakeSmb2Server server(conn, dialect, true);
    server.Open();  // \winreg, opened at login: file id F0..FF
    ASSERT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
    const FileId winreg = conn.CurrentPipe();

    auto open = [&](std::uint8_t first) {
      EXPECT_EQ(conn.StartOpenPipe(u"svcctl"), kErrorSuccess);
      std::vector<Request> sent = server.Take();
      EXPECT_EQ(sent.size(), 1u);
      server.Feed(server.Answer(sent.at(0), 0, FakeSmb2Server::CreateBody(first)));
      EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
      return conn.CurrentPipe();
    };
    const FileId svcctl = open(0x10);
    const FileId other = open(0x40);
    ASSERT_NE(svcctl, winreg);

    // One CLOSE naming the pipe, one round trip; the session stands.
    const std::uint64_t flights = conn.Flights();
    ASSERT_EQ(conn.StartClosePipe(svcctl), kErrorSuccess);
    std::vector<Request> sent = server.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.command, kClose);
    EXPECT_EQ(FakeSmb2Server::ClosedFile(sent[0]), svcctl);
    EXPECT_TRUE(server.Verify(sent[0]));
    server.Feed(server.Answer(sent[0], 0, FakeSmb2Server::CloseBody()));
    EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
    EXPECT_EQ(conn.PipeResult(), kErrorSuccess);
    EXPECT_EQ(conn.Flights(), flights + 1);
    // Closed once only: a second close sends nothing.
    EXPECT_EQ(conn.StartClosePipe(svcctl), kErrorInvalidParameter);
    EXPECT_TRUE(server.Take().empty());

    // A pipe the server already forgot: said so, and the session still stands.
    ASSERT_EQ(conn.StartClosePipe(other), kErrorSuccess);
    sent = server.Take();
    ASSERT_EQ(sent.size(), 1u);
    server.Feed(server.Answer(sent[0], 0xC0000128 /* file closed */, {9, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
    EXPECT_EQ(conn.PipeResult(), kPipeUnavailable);

    // The goodbye: \winreg's CLOSE and the LOGOFF in one flight, answered in either order.
    conn.StartShutdown();
    sent = server.Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header.command, kClose);
    EXPECT_EQ(FakeSmb2Server::ClosedFile(sent[0]), winreg);
    EXPECT_EQ(sent[1].header.command, kLogoff);
    EXPECT_EQ(conn.Flights(), flights + 3);
    server.Feed(server.Answer(sent[0], 0, FakeSmb2Server::CloseBody()));
    EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Logoff);
    server.Feed(server.Answer(sent[1], 0, {4, 0, 0, 0}));
    EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Done);
  }
}

// A close answer nobody asked for is out of step, in the logoff's flight as anywhere.
TEST(Smb2ConnectionClosePipe, AnAnswerToNoCloseBreaksTheConnection) {
  Smb2Connection conn(Options({kSmb210}), Named());
  FakeSmb2Server server(conn, kSmb210, true);
  server.Open();
  conn.StartShutdown();
  std::vector<Request> sent = server.Take();
  ASSERT_EQ(sent.size(), 2u);
  Request stranger = sent[0];
  stranger.header.messageId += 100;
  EXPECT_NE(conn.Input(server.Answer(stranger, 0, FakeSmb2Server::CloseBody())), kErrorSuccess);
  EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Failed);
}

// Flights on further trees of the login (a disk share's files): each request goes with its own
// tree and is charged by its size; the answers come back in request order whatever order they
// arrive in and whatever their status; a session the server ended breaks the connection.
TEST(Smb2ConnectionExchange, RequestsOnOtherTreesAndTheirAnswers) {
  Smb2Connection conn(Options({kSmb302}), Named());
  FakeSmb2Server server(conn, kSmb302, true);
  server.Open();
  EXPECT_EQ(conn.MaxRead(), 65536u);  // as the server's NEGOTIATE offers
  EXPECT_EQ(conn.CreditCharge(1), 1u);
  EXPECT_EQ(conn.CreditCharge(65536), 1u);
  EXPECT_EQ(conn.CreditCharge(65537), 2u);
  // Beyond the credits granted: refused before anything is sent.
  FileId file{};
  file.fill(3);
  const std::uint32_t credits = conn.Credits();
  ASSERT_GT(credits, 2u);
  std::vector<Exchange> tooMuch(credits + 1, Exchange{kRead, 9, EncodeRead(file, 100, 0), 100});
  EXPECT_EQ(conn.StartExchange(tooMuch), kErrorInvalidParameter);
  EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
  EXPECT_TRUE(server.Take().empty());

  ASSERT_EQ(conn.StartExchange({{kRead, 9, EncodeRead(file, 65536, 0), 65536},
                                {kRead, 9, EncodeRead(file, 70000, 65536), 70000},
                                {kClose, 11, EncodeClose(file), 0}}),
            kErrorSuccess);
  std::vector<Request> sent = server.Take();
  ASSERT_EQ(sent.size(), 3u);
  const std::uint32_t trees[] = {9, 9, 11};
  const std::uint16_t charges[] = {1, 2, 1};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(ByteReader(sent[i].message, 36).U32(), trees[i]) << i;
    EXPECT_EQ(ByteReader(sent[i].message, 6).U16(), charges[i]) << i;
    EXPECT_TRUE(server.Verify(sent[i])) << i;
  }
  // The second READ's id is one past the first's; the close's two past that.
  EXPECT_EQ(sent[1].header.messageId, sent[0].header.messageId + 1);
  EXPECT_EQ(sent[2].header.messageId, sent[1].header.messageId + 2);
  const Bytes error = {9, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(conn.Input(server.Answer(sent[2], kStatusSuccess, Bytes(60, 0))), kErrorSuccess);
  ASSERT_EQ(conn.Input(server.Answer(sent[1], kStatusEndOfFile, error)), kErrorSuccess);
  ASSERT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Exchange);
  ASSERT_EQ(conn.Input(server.Answer(sent[0], kStatusAccessDenied, error)), kErrorSuccess);
  ASSERT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Ready);
  const std::uint32_t statuses[] = {kStatusAccessDenied, kStatusEndOfFile, kStatusSuccess};
  ASSERT_EQ(conn.ExchangeAnswers().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(conn.ExchangeAnswers()[i].status, statuses[i]) << i;
    Header h;
    ASSERT_EQ(DecodeHeader(conn.ExchangeAnswers()[i].message, &h), kErrorSuccess);
    EXPECT_EQ(h.messageId, sent[i].header.messageId);
  }

  ASSERT_EQ(conn.StartExchange({{kClose, 11, EncodeClose(file), 0}}), kErrorSuccess);
  sent = server.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(conn.Input(server.Answer(sent[0], kStatusNetworkSessionExpired, error)),
            kConnectionLost);
  EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Failed);
}

}  // namespace
}  // namespace pw::smb2
