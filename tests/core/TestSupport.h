#pragma once
#include <string>
#include <vector>

#include "platform/MessageText.h"
#include "platform/Notifier.h"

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

}  // namespace pw::test
