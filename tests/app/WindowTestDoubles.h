#pragma once
// What the window tests (the presentation layer's, the Qt window's and the Windows window's)
// scan: a small database with one entry per rating, and services that fail, hold or never end
// as a test needs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/MessageText.h"
#include "platform/NetworkService.h"
#include "platform/RegistryService.h"
#include "platform/ResultCodes.h"
// tests/core: the forwarding registry the doubles build on.
#include "TestSupport.h"

namespace pw::test {

inline constexpr char kBhoKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

// Four entries, one per rating the list distinguishes, and one lower-case risk.
inline constexpr char kWindowDatabase[] =
    "<?xml version=\"1.0\"?><dataroot>"
    "<BHO><id>{11111111-1111-1111-1111-111111111111}</id><risk>L</risk><type>BHO</type>"
    "<file>good.dll</file><desc>Good helper</desc><link>https://good.example/</link></BHO>"
    "<BHO><id>{22222222-2222-2222-2222-222222222222}</id><risk>O</risk><type>TB</type>"
    "<file>bar.dll</file><desc>Optional bar</desc><link>https://bar.example/</link></BHO>"
    "<BHO><id>{33333333-3333-3333-3333-333333333333}</id><risk>X</risk><type>BHO</type>"
    "<file>bad.dll</file><desc>Adware</desc><link>https://bad.example/</link></BHO>"
    "<BHO><id>{44444444-4444-4444-4444-444444444444}</id><risk>l</risk><type>BHO</type>"
    "<file>lower.dll</file><desc>Lower-case risk</desc><link></link></BHO>"
    "</dataroot>";

class FixedMessages final : public MessageTextService {
 public:
  std::string FormatMessageText(Result code) const override {
    return "system text " + std::to_string(code);
  }
};

// A network whose connections succeed or fail as told, counting the calls.
class ScriptedNetwork final : public NetworkService {
 public:
  Result AddConnection(const std::string&, std::optional<std::string_view> password,
                       std::optional<std::string_view> userName, std::uint32_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++connects;
    lastUser = userName ? std::string(*userName) : std::string("<current>");
    lastPassword = password ? std::string(*password) : std::string("<current>");
    passwordAt = password ? *password : std::string_view();
    return connectResult;
  }
  Result CancelConnection(const std::string&, std::uint32_t, bool) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++cancels;
    return 0;
  }
  Result connectResult = 0;
  int connects = 0;
  int cancels = 0;
  std::string lastUser;
  std::string lastPassword;
  std::string_view passwordAt;  // where the caller held the password it passed

 private:
  std::mutex m_mutex;
};

// Holds every scan at its registry connection until the test opens the gate.
class GatedRegistry final : public RegistryService {
 public:
  explicit GatedRegistry(RegistryService& inner) : m_inner(inner) {}
  Result ConnectRegistry(const std::u16string& machine, RegKey* hklm) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
    lock.unlock();
    return m_inner.ConnectRegistry(machine, hklm);
  }
  Result EnumKey(RegKey key, std::uint32_t index, std::string* name) override {
    return m_inner.EnumKey(key, index, name);
  }
  Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegKey* result) override {
    return m_inner.OpenKey(key, subKey, options, access, result);
  }
  Result QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                    RegValue* value) override {
    return m_inner.QueryValue(key, name, maxBytes, value);
  }
  Result CloseKey(RegKey key) override { return m_inner.CloseKey(key); }
  // How many scans have reached the gate.
  int Waiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
  }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waiting > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  RegistryService& m_inner;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_waiting = 0;
  bool m_open = false;
};

// Below the Browser Helper Objects key: names without end, each a little slow, as a broken or
// hostile server gives them.
class EndlessRegistry final : public RegistryService {
 public:
  explicit EndlessRegistry(RegistryService& inner) : m_inner(inner) {}
  Result ConnectRegistry(const std::u16string& machine, RegKey* hklm) override {
    return m_inner.ConnectRegistry(machine, hklm);
  }
  Result EnumKey(RegKey key, std::uint32_t index, std::string* name) override {
    if (key != m_endless) return m_inner.EnumKey(key, index, name);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    *name = "{" + std::to_string(index) + "}";
    return kErrorSuccess;
  }
  Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegKey* result) override {
    Result r = m_inner.OpenKey(key, subKey, options, access, result);
    if (r == kErrorSuccess && subKey.ends_with("Browser Helper Objects")) m_endless = *result;
    return r;
  }
  Result QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                    RegValue* value) override {
    return m_inner.QueryValue(key, name, maxBytes, value);
  }
  Result CloseKey(RegKey key) override { return m_inner.CloseKey(key); }

 private:
  RegistryService& m_inner;
  std::atomic<RegKey> m_endless{0};
};

// A computer whose registry is served only while its Remote Registry service runs, as Windows
// serves \\winreg; a stopped service gives the code both platforms' backends report for it.
class ServiceGatedRegistry final : public ForwardingRegistry {
 public:
  ServiceGatedRegistry(RegistryService& inner, std::function<bool()> serviceRunning)
      : ForwardingRegistry(inner), m_serviceRunning(std::move(serviceRunning)) {}
  Result ConnectRegistry(const std::u16string& machine, RegKey* hklm) override {
    if (!m_serviceRunning()) return kPwRemoteRegistryUnavailable;
    return m_inner.ConnectRegistry(machine, hklm);
  }

 private:
  std::function<bool()> m_serviceRunning;
};

}  // namespace pw::test
