// The service control backend against a Windows service control manager played by hand at the
// \svcctl pipe: Samba has no service that is disabled, never starts or refuses a caller, so
// those answers come from this fake, laid out as Windows sends them. It checks what the wire
// adds to the start-and-restore logic: the calls and their order, the codes that come back,
// handles closed, and the round trips each case costs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/MessageText.h"
#include "platform/PlatformServices.h"
#include "platform/remote/RemoteResults.h"
#include "platform/remote/RemoteServiceControl.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/ScmrStubs.h"
#include "scan/RemoteRegistryStart.h"

namespace pw {
namespace {

using rpc::PolicyHandle;

constexpr PolicyHandle kManager = {0x4d, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr PolicyHandle kService = {0x53, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
constexpr Result kErrorInvalidHandle = 6;
constexpr Result kErrorServiceLogonFailed = 1069;

// One Windows service behind \svcctl: state, start type and the answers a test plants.
class HandPlayedScm final : public rpc::MessagePipe {
 public:
  ServiceState state = ServiceState::Stopped;
  ServiceStartType startType = ServiceStartType::Demand;
  int pendingPolls = 1;  // START_PENDING (STOP_PENDING) answers before RUNNING (STOPPED); -1 never
  std::map<std::uint16_t, Result> refuse;  // opnum -> the code it answers with
  std::vector<std::string> calls;          // in order: "open-manager", "status", ...
  int roundTrips = 0;
  std::map<PolicyHandle, bool> open;  // handle -> not yet closed
  bool refuseBind = false;            // the manager's interface is not served

  Result Transceive(ByteView request, Bytes* answer) override {
    ++roundTrips;
    *answer = Answer(request);
    return kErrorSuccess;
  }
  Result Read(Bytes*) override { return kRpcProtocolError; }
  bool SendsTogether() const override { return true; }
  Result TransceiveMany(const std::vector<Bytes>& requests, std::vector<Bytes>* answers) override {
    ++roundTrips;
    answers->clear();
    for (const Bytes& r : requests) answers->push_back(Answer(r));
    return kErrorSuccess;
  }

 private:
  static Bytes Pdu(std::uint8_t type, std::uint32_t callId, const Bytes& body) {
    ByteWriter w;
    w.U8(5);
    w.U8(0);
    w.U8(type);
    w.U8(rpc::kFirstFrag | rpc::kLastFrag);
    w.U32(0x10);
    w.U16(static_cast<std::uint16_t>(rpc::kHeaderSize + body.size()));
    w.U16(0);
    w.U32(callId);
    w.Append(body);
    return w.Take();
  }

  Bytes Answer(ByteView request) {
    ByteReader r(request);
    r.Skip(2);
    const std::uint8_t type = r.U8();
    r.Skip(5);
    const std::uint16_t length = r.U16();
    r.Skip(2);
    const std::uint32_t callId = r.U32();
    if (type == rpc::kBind) {
      ByteWriter b;
      b.U16(4280);
      b.U16(4280);
      b.U32(0x1234);
      b.U16(4);
      for (char c : {'4', '9', '1', '\0'}) b.U8(static_cast<std::uint8_t>(c));
      b.U16(0);  // to 4 bytes from the start of the PDU
      b.U8(1);
      b.U8(0);
      b.U16(0);
      // Accepted, or refused as a provider rejection: abstract syntax not supported.
      b.U16(refuseBind ? 2 : 0);
      b.U16(refuseBind ? 1 : 0);
      for (int i = 0; i < 20; ++i) b.U8(0);
      return Pdu(rpc::kBindAck, callId, b.Take());
    }
    r.Skip(6);
    const std::uint16_t opnum = r.U16();
    const ByteView stub = request.subspan(24, length - 24);
    ByteWriter out;
    out.U32(0);  // alloc hint
    out.U16(0);
    out.U16(0);
    out.Append(Call(opnum, stub));
    return Pdu(rpc::kResponse, callId, out.Take());
  }

  bool Known(ByteView stub) {
    PolicyHandle h{};
    std::copy(stub.begin(), stub.begin() + 20, h.begin());
    return open.count(h) != 0 && open[h];
  }

  static void Status(ByteWriter& w, ServiceState s) {
    for (std::uint32_t v : {0x20u, static_cast<std::uint32_t>(s), 1u, 0u, 0u, 0u, 0u}) w.U32(v);
  }

  Bytes Call(std::uint16_t opnum, ByteView stub) {
    ByteWriter w;
    const auto planted = refuse.find(opnum);
    const Result refused = planted == refuse.end() ? kErrorSuccess : planted->second;
    ByteReader r(stub, 20);
    switch (opnum) {
      case rpc::kOpOpenScManager:
      case rpc::kOpOpenService: {
        const bool manager = opnum == rpc::kOpOpenScManager;
        calls.push_back(manager ? "open-manager" : "open-service");
        const PolicyHandle h = manager ? kManager : kService;
        Result code = refused;
        if (!manager && code == kErrorSuccess && !Known(stub)) code = kErrorInvalidHandle;
        w.Append(code == kErrorSuccess ? ByteView(h) : ByteView(PolicyHandle{}));
        w.U32(code);
        if (code == kErrorSuccess) open[h] = true;
        break;
      }
      case rpc::kOpCloseServiceHandle: {
        calls.push_back(stub[0] == kManager[0] ? "close-manager" : "close-service");
        const bool known = Known(stub);
        if (known) open[stub[0] == kManager[0] ? kManager : kService] = false;
        w.Append(PolicyHandle{});
        w.U32(known ? kErrorSuccess : kErrorInvalidHandle);
        break;
      }
      case rpc::kOpQueryServiceStatus:
        calls.push_back("status");
        if (refused == kErrorSuccess) Advance();
        Status(w, state);
        w.U32(Known(stub) ? refused : kErrorInvalidHandle);
        break;
      case rpc::kOpQueryServiceConfig:
        calls.push_back("config");
        for (std::uint32_t v :
             {0x20u, static_cast<std::uint32_t>(startType), 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) {
          w.U32(v);  // type, start type, error control, five null strings, tag, bytes needed
        }
        w.U32(Known(stub) ? refused : kErrorInvalidHandle);
        break;
      case rpc::kOpChangeServiceConfig: {
        r.U32();
        const auto wanted = static_cast<ServiceStartType>(r.U32());
        calls.push_back("change " + std::string(ServiceStartTypeName(wanted)));
        if (refused == kErrorSuccess) startType = wanted;
        w.U32(0);  // no tag
        w.U32(refused);
        break;
      }
      case rpc::kOpStartService: {
        calls.push_back("start");
        Result code = refused;
        if (code == kErrorSuccess && startType == ServiceStartType::Disabled) {
          code = kErrorServiceDisabled;
        } else if (code == kErrorSuccess && state == ServiceState::Running) {
          code = kErrorServiceAlreadyRunning;
        }
        if (code == kErrorSuccess) {
          state = ServiceState::StartPending;
          m_polls = 0;
        }
        w.U32(code);
        break;
      }
      case rpc::kOpControlService: {
        calls.push_back("stop");
        Result code = refused;
        if (code == kErrorSuccess && state == ServiceState::Stopped) code = kErrorServiceNotActive;
        if (code == kErrorSuccess) {
          state = ServiceState::StopPending;
          m_polls = 0;
        }
        Status(w, state);
        w.U32(code);
        break;
      }
      default:
        calls.push_back("opnum " + std::to_string(opnum));
        w.U32(1);  // ERROR_INVALID_FUNCTION
    }
    return w.Take();
  }

  // A pending state settles after pendingPolls queries.
  void Advance() {
    if (state != ServiceState::StartPending && state != ServiceState::StopPending) return;
    if (pendingPolls < 0 || m_polls++ < pendingPolls) return;
    state = state == ServiceState::StartPending ? ServiceState::Running : ServiceState::Stopped;
  }
  int m_polls = 0;
};

// The seam over the hand-played pipe, as the session's \svcctl binding would give it.
class OverPipe final : public ServiceControlService {
 public:
  explicit OverPipe(HandPlayedScm& scm) : m_scm(scm) {}
  Result OpenService(const std::string& machine, const std::string& name,
                     std::unique_ptr<ServiceHandle>* service) override {
    auto binding = std::make_shared<RpcBinding>();
    binding->channel = std::make_unique<rpc::RpcChannel>(m_scm);
    // What the session makes of a refused bind on \svcctl.
    if (Result r = binding->channel->Bind(rpc::kSvcctlInterface); r != kErrorSuccess) {
      return RemoteResult(RemoteStep::kOpenServiceControl, r);
    }
    return OpenServiceOver(std::move(binding), machine, name, service);
  }

 private:
  HandPlayedScm& m_scm;
};

struct Outcome {
  bool prepared = false;
  bool restored = false;
  ServiceStartReport report;
};

// Prepare and Restore as a scan makes them, with time that passes only in the waits.
Outcome StartAndRestore(HandPlayedScm& scm, std::map<std::uint16_t, Result> refuseOnRestore = {}) {
  OverPipe control(scm);
  auto now = std::chrono::steady_clock::time_point{};
  ServiceWaits waits;
  waits.limit = std::chrono::milliseconds(5000);
  waits.now = [&] { return now; };
  waits.sleep = [&](std::chrono::milliseconds pause) { now += pause; };
  RemoteRegistryStarter starter(control, "host", waits);
  Outcome run;
  run.prepared = starter.Prepare();
  for (const auto& [opnum, code] : refuseOnRestore) scm.refuse[opnum] = code;
  run.restored = starter.Restore();
  run.report = starter.Report();
  return run;
}

using Calls = std::vector<std::string>;

TEST(RemoteServiceControl, StartsADisabledServiceAndPutsItBack) {
  HandPlayedScm scm;
  scm.startType = ServiceStartType::Disabled;
  Outcome run = StartAndRestore(scm);
  EXPECT_TRUE(run.prepared);
  EXPECT_TRUE(run.restored);
  EXPECT_TRUE(run.report.startTypeChanged);
  EXPECT_TRUE(run.report.started);
  EXPECT_EQ(scm.calls, (Calls{"open-manager", "open-service", "status", "config", "change manual",
                              "start", "status", "status", "stop", "status", "status",
                              "change disabled", "close-service", "close-manager"}));
  EXPECT_EQ(scm.state, ServiceState::Stopped);
  EXPECT_EQ(scm.startType, ServiceStartType::Disabled);
  EXPECT_EQ(scm.open[kService], false);
  EXPECT_EQ(scm.open[kManager], false);
  // bind, two opens, state with configuration, change, start, two polls, stop, two polls,
  // change back, both closes together.
  EXPECT_EQ(scm.roundTrips, 13);
}

TEST(RemoteServiceControl, ARunningServiceCostsOnlyTheQuery) {
  HandPlayedScm scm;
  scm.state = ServiceState::Running;
  Outcome run = StartAndRestore(scm);
  EXPECT_TRUE(run.prepared);
  EXPECT_FALSE(run.report.started);
  EXPECT_EQ(scm.calls, (Calls{"open-manager", "open-service", "status", "config", "close-service",
                              "close-manager"}));
  EXPECT_EQ(scm.roundTrips, 5);  // bind, two opens, the query, the closes
}

// Each refusal as Windows answers it, and what the report and the server are left with.
TEST(RemoteServiceControl, RefusalsAreReportedAndNothingIsLeftChanged) {
  struct Case {
    const char* what;
    ServiceStartType startType;
    std::map<std::uint16_t, Result> refuse;
    int pendingPolls;
    ServiceStep step;
    Result error;
    Calls tail;  // the calls from the step that failed on
  };
  const Case cases[] = {
      {"service open refused",
       ServiceStartType::Demand,
       {{rpc::kOpOpenService, 5}},
       1,
       ServiceStep::kOpen,
       kErrorAccessDenied,
       {"open-service", "close-manager"}},
      {"manager open refused",
       ServiceStartType::Demand,
       {{rpc::kOpOpenScManager, 5}},
       1,
       ServiceStep::kOpen,
       kErrorAccessDenied,
       {"open-manager"}},
      {"state refused",
       ServiceStartType::Demand,
       {{rpc::kOpQueryServiceStatus, 5}},
       1,
       ServiceStep::kQuery,
       kErrorAccessDenied,
       {"status", "config", "close-service", "close-manager"}},
      {"change refused",
       ServiceStartType::Disabled,
       {{rpc::kOpChangeServiceConfig, 5}},
       1,
       ServiceStep::kChange,
       kErrorAccessDenied,
       {"change manual", "close-service", "close-manager"}},
      {"start fails",
       ServiceStartType::Disabled,
       {{rpc::kOpStartService, kErrorServiceLogonFailed}},
       1,
       ServiceStep::kStart,
       kErrorServiceLogonFailed,
       {"start", "change disabled", "close-service", "close-manager"}},
      {"never runs", ServiceStartType::Demand, {}, -1, ServiceStep::kWait, kErrorTimeout, {}},
  };
  for (const Case& c : cases) {
    HandPlayedScm scm;
    scm.startType = c.startType;
    scm.refuse = c.refuse;
    scm.pendingPolls = c.pendingPolls;
    Outcome run = StartAndRestore(scm);
    EXPECT_FALSE(run.prepared) << c.what;
    EXPECT_EQ(run.report.failedStep, c.step) << c.what;
    EXPECT_EQ(run.report.error, c.error) << c.what;
    if (!c.tail.empty()) {
      ASSERT_GE(scm.calls.size(), c.tail.size()) << c.what;
      EXPECT_EQ(
          Calls(scm.calls.end() - static_cast<std::ptrdiff_t>(c.tail.size()), scm.calls.end()),
          c.tail)
          << c.what;
    }
    EXPECT_EQ(scm.startType, c.startType) << c.what;
    EXPECT_FALSE(scm.open[kService]) << c.what;
    EXPECT_FALSE(scm.open[kManager]) << c.what;
  }
}

// A service manager that refuses the bind is not a Remote Registry service that is not running:
// the start reports the refusal itself, and nothing offers to start the service again.
TEST(RemoteServiceControl, ARefusedBindIsNotARegistryThatIsNotRunning) {
  HandPlayedScm scm;
  scm.refuseBind = true;
  Outcome run = StartAndRestore(scm);
  EXPECT_FALSE(run.prepared);
  EXPECT_EQ(run.report.failedStep, ServiceStep::kOpen);
  EXPECT_EQ(run.report.error, kRpcUnknownIf);
  EXPECT_FALSE(RemoteRegistryNotRunning(run.report.error));
  const std::string message = ServiceStartFailureMessage(SystemMessages(), run.report);
  EXPECT_EQ(message.find(OwnMessageText(kPwRemoteRegistryUnavailable)), std::string::npos)
      << message;
  EXPECT_NE(message.find("could not be opened"), std::string::npos) << message;
  EXPECT_TRUE(scm.calls.empty());
  // The same refusal on \winreg is what tells that the registry is not served.
  EXPECT_EQ(RemoteResult(RemoteStep::kOpenRegistry, kRpcUnknownIf), kPwRemoteRegistryUnavailable);
}

TEST(RemoteServiceControl, AServiceThatNeverRunsIsStoppedAgain) {
  HandPlayedScm scm;
  scm.pendingPolls = -1;
  Outcome run = StartAndRestore(scm);
  EXPECT_EQ(run.report.error, kErrorTimeout);
  // The stop is sent; a service that never settled is reported as left so.
  EXPECT_NE(std::find(scm.calls.begin(), scm.calls.end(), "stop"), scm.calls.end());
  EXPECT_EQ(scm.state, ServiceState::StopPending);
  EXPECT_FALSE(run.restored);
  EXPECT_EQ(run.report.leftState, ServiceState::StopPending);
}

TEST(RemoteServiceControl, ARestoreThatFailsSaysWhatIsLeft) {
  HandPlayedScm scm;
  scm.startType = ServiceStartType::Disabled;
  Outcome run = StartAndRestore(
      scm, {{rpc::kOpControlService, kErrorAccessDenied}, {rpc::kOpChangeServiceConfig, 5}});
  EXPECT_TRUE(run.prepared);
  EXPECT_FALSE(run.restored);
  EXPECT_FALSE(run.report.putBack);
  EXPECT_EQ(run.report.restoreError, kErrorAccessDenied);
  EXPECT_EQ(run.report.leftState, ServiceState::Running);
  EXPECT_EQ(run.report.leftStartType, ServiceStartType::Demand);
  EXPECT_EQ(scm.state, ServiceState::Running);
  EXPECT_FALSE(scm.open[kService]);
}

}  // namespace
}  // namespace pw
