/*
 * Maps the three credential radio buttons to modes and back, reads the checked mode, and decides
 * whether the name and password fields are enabled.
 */
#include "app/CredentialModes.h"

#include "app/ControlIds.h"

namespace pw::app {

std::optional<CredentialMode> ModeForButton(int buttonId) {
  switch (buttonId) {
    case ids::kNullSession:
      return CredentialMode::NullSession;
    case ids::kCurrentCredentials:
      return CredentialMode::CurrentCredentials;
    case ids::kAdminCredentials:
      return CredentialMode::AdminCredentials;
    default:
      return std::nullopt;
  }
}

int ButtonForMode(CredentialMode mode) {
  switch (mode) {
    case CredentialMode::NullSession:
      return ids::kNullSession;
    case CredentialMode::CurrentCredentials:
      return ids::kCurrentCredentials;
    case CredentialMode::AdminCredentials:
      // Breaking out here sends the administrator's mode, and any value outside the enumerators,
      // to the administrator's button.
      break;
  }
  return ids::kAdminCredentials;
}

CredentialMode CheckedMode(const std::function<bool(int buttonId)>& isChecked) {
  // Only the first two buttons are asked: if neither is checked, the result is the administrator's
  // mode and isChecked is never called for that button.
  for (int id : {ids::kNullSession, ids::kCurrentCredentials}) {
    if (isChecked(id)) return *ModeForButton(id);
  }
  return CredentialMode::AdminCredentials;
}

bool CredentialFieldsEnabled(CredentialMode mode) {
  return mode == CredentialMode::AdminCredentials;
}

}  // namespace pw::app
