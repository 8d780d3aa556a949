#pragma once
// The credential modes of the main window: which radio button is which mode, and which fields
// each mode uses.
#include <functional>
#include <optional>

#include "scan/ShareConnection.h"

namespace pw::app {

// Radio buttons 1006, 1007 and 1008.
std::optional<CredentialMode> ModeForButton(int buttonId);
int ButtonForMode(CredentialMode mode);
// The mode of the checked one of the three buttons; isChecked asks the window about a button.
// With none checked (no window shows that) it is the administrator's, the last button's.
CredentialMode CheckedMode(const std::function<bool(int buttonId)>& isChecked);

// The user name and password edits and their two labels are enabled in the name-and-password
// mode only. What is typed stays in them when another mode is chosen; no mode checks them (an
// empty name in that mode is passed on as it is).
bool CredentialFieldsEnabled(CredentialMode mode);

// The mode a window starts in.
inline constexpr CredentialMode kStartMode = CredentialMode::CurrentCredentials;

}  // namespace pw::app
