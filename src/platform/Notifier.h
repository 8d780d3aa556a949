#pragma once
#include <string>

namespace pw {

// The modal message box of the program (caption: the program's name, exclamation icon, OK).
// ShowMessage returns when the user has closed it.  Any thread may call it.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void ShowMessage(const std::string& text) = 0;
};

}  // namespace pw
