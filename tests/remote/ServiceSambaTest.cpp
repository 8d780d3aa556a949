// Starting a service over \svcctl on the scan's own login against a real Samba, whose
// "svcctl list" runs a script for each service: the script here records each call and keeps
// the service's state in a file, so the start and the put-back show in what it was asked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SambaServer.h"
#include "platform/TextEncoding.h"
#include "platform/remote/RemoteRegistry.h"
#include "platform/remote/RemoteServiceControl.h"
#include "platform/remote/SmbConnectionTable.h"
#include "scan/RemoteRegistryStart.h"

namespace pw {
namespace {

using test::SambaOptions;
using test::SambaServer;

constexpr char kUser[] = "scanuser";
constexpr char kPassword[] = "Scan-pw-1";

class ServiceSambaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = SambaServer::MissingReason(); !missing.empty()) {
      GTEST_SKIP() << "Samba is needed for these tests: " << missing;
    }
  }

  // A RemoteRegistry service that runs while its state file exists.
  void Start(bool administrator) {
    m_calls = m_server.Directory() + "/service-calls";
    m_state = m_server.Directory() + "/service-running";
    const std::string script = m_server.ServiceScriptFolder() + "/RemoteRegistry";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo \"$1\" >> " << m_calls << "\n"
                          << "case \"$1\" in\n"
                          << "  start) touch " << m_state << " ;;\n"
                          << "  stop) rm -f " << m_state << " ;;\n"
                          << "  status) test -e " << m_state << " ;;\n"
                          << "esac\n";
    chmod(script.c_str(), 0755);
    std::string error;
    ASSERT_TRUE(m_server.AddUser(kUser, kPassword, &error)) << error;
    SambaOptions options;
    options.services = {"RemoteRegistry"};
    ASSERT_TRUE(m_server.Start(options, &error)) << error;
    if (administrator) {
      // The user's own Unix group stands for BUILTIN\Administrators in its token.
      std::string output;
      ASSERT_TRUE(m_server.RunNet({"groupmap", "add", "sid=S-1-5-32-544",
                                   std::string("unixgroup=") + kUser, "type=builtin"},
                                  &output))
          << output;
    }
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::ifstream in(m_calls);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }
  bool Running() const { return std::filesystem::exists(m_state); }

  SmbSettings ServerSettings() const { return SmbSettings{5000, m_server.Port()}; }

  // The test user's ipc$ session in table, as a scan logs in.
  std::string LogIn(SmbConnectionTable& table) {
    const std::string remote = "\\\\" + m_server.Address() + "\\ipc$";
    EXPECT_EQ(table.AddConnection(remote, std::string_view(kPassword), std::string_view(kUser), 0),
              kErrorSuccess);
    return remote;
  }

  // Logs in as a scan does, then runs the start, the registry walk's first call and the restore.
  ServiceStartReport StartScanRestore(bool* prepared, Result* registry) {
    SmbConnectionTable table(ServerSettings());
    const std::string remote = LogIn(table);
    RemoteServiceControl control(table);
    ServiceWaits waits;
    waits.limit = std::chrono::milliseconds(5000);
    RemoteRegistryStarter starter(control, m_server.Address(), waits);
    *prepared = starter.Prepare();
    RemoteRegistry registryService(table);
    RegKey hklm{};
    *registry = registryService.ConnectRegistry(Utf8ToUtf16(m_server.Address()), &hklm);
    if (*registry == kErrorSuccess) registryService.CloseKey(hklm);
    starter.Restore();
    table.CancelConnection(remote, 0, true);
    return starter.Report();
  }

  SambaServer m_server;
  std::string m_calls;
  std::string m_state;
};

// The service manager and the registry on one login: \svcctl is opened and its handles closed,
// then \winreg is opened on the same session (the password is gone by then) and read.
// Samba 4.17 answers every call after the open on a "svcctl list" service with ACCESS_DENIED,
// its own `net rpc service status` included, so the start and the put-back themselves are
// played by hand in ServiceControlTest.
TEST_F(ServiceSambaTest, TheServiceManagerAndTheRegistryShareTheScansLogin) {
  Start(true);
  SmbConnectionTable table(ServerSettings());
  const std::string remote = LogIn(table);
  RemoteServiceControl control(table);
  std::unique_ptr<ServiceHandle> service;
  ASSERT_EQ(control.OpenService(m_server.Address(), "RemoteRegistry", &service), kErrorSuccess);
  std::unique_ptr<ServiceHandle> missing;
  EXPECT_EQ(control.OpenService(m_server.Address(), "NoSuchService", &missing),
            kErrorServiceDoesNotExist);
  service.reset();
  RemoteRegistry registry(table);
  RegKey hklm{}, software{};
  ASSERT_EQ(registry.ConnectRegistry(Utf8ToUtf16(m_server.Address()), &hklm), kErrorSuccess);
  EXPECT_EQ(registry.OpenKey(hklm, "SOFTWARE", 0, 0x0008, &software), kErrorSuccess);
  registry.CloseKey(software);
  registry.CloseKey(hklm);
  EXPECT_EQ(table.CancelConnection(remote, 0, true), kErrorSuccess);
  EXPECT_TRUE(Calls().empty());  // nothing was started or stopped
}

// An account that is not an administrator is turned away by the service manager: the start
// fails at the open and names why; nothing runs.
TEST_F(ServiceSambaTest, AnOrdinaryAccountIsRefused) {
  Start(false);
  bool prepared = true;
  Result registry = kErrorSuccess;
  ServiceStartReport report = StartScanRestore(&prepared, &registry);
  EXPECT_FALSE(prepared);
  EXPECT_EQ(report.failedStep, ServiceStep::kOpen);
  EXPECT_EQ(report.error, kErrorAccessDenied);
  EXPECT_FALSE(Running());
  const std::vector<std::string> calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start"), 0);

  // The command line of this build has the backend, and says why in its report.
  const std::string command = "PLUGWARDEN_PASSWORD='" + std::string(kPassword) + "' " +
                              PW_CLI_PROGRAM + " --port " + std::to_string(m_server.Port()) +
                              " --timeout 5 -U " + kUser + " --start-remote-registry -f json " +
                              m_server.Address() + " 2>&1";
  const std::string output = test::CommandOutput(command);
  EXPECT_EQ(output.find("not available in this build"), std::string::npos) << output;
  EXPECT_NE(output.find("\"remote_registry_service\""), std::string::npos) << output;
  EXPECT_NE(output.find("Remote Registry"), std::string::npos) << output;
  EXPECT_FALSE(Running());
}

}  // namespace
}  // namespace pw
