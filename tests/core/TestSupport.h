#pragma once
#include <string>
#include <vector>

#include "platform/MessageText.h"
#include "platform/Notifier.h"
#include "platform/RegistryService.h"

namespace pw::test {

class RecordingNotifier : public Notifier {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// Message texts for a few codes, so tests see exactly what a scan shows.
class FakeMessages : public MessageTextService {
 public:
  std::string FormatMessageText(Result code) const override {
    if (code == 5) return "Access is denied.";
    if (code == 53) return "The network path was not found.";
    return {};
  }
};

// Passes every call to another registry; tests override the calls they change.
class ForwardingRegistry : public RegistryService {
 public:
  explicit ForwardingRegistry(RegistryService& inner) : m_inner(inner) {}
  Result ConnectRegistry(const std::u16string& m, RegKey* k) override {
    return m_inner.ConnectRegistry(m, k);
  }
  Result EnumKey(RegKey k, std::uint32_t i, std::string* n) override {
    return m_inner.EnumKey(k, i, n);
  }
  Result OpenKey(RegKey k, const std::string& s, std::uint32_t o, std::uint32_t a,
                 RegKey* r) override {
    return m_inner.OpenKey(k, s, o, a, r);
  }
  Result QueryValue(RegKey k, const std::string& n, std::size_t m, RegValue* v) override {
    return m_inner.QueryValue(k, n, m, v);
  }
  Result CloseKey(RegKey k) override { return m_inner.CloseKey(k); }

 protected:
  RegistryService& m_inner;
};

}  // namespace pw::test
