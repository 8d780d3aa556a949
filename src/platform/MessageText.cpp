/*
 * Maps result codes to the text a user sees. The program's own kPw codes have fixed texts in a
 * table that OwnMessageText searches in order, giving empty text for any code not listed.
 * MessageTextOrCode asks a message service first, and only when that gives nothing does it build a
 * text that names the code.
 */
#include "platform/MessageText.h"

namespace pw {
namespace {

// One row of the table. The text is a string literal with static storage, which lets the table be
// constexpr.
struct Entry {
  Result code;
  const char* text;
};

// The scan returns the first row whose code matches, so row order does not matter and a repeated
// code would never reach its second row.
constexpr Entry kOwnTexts[] = {
    {kPwNoWinePrefix, "No Windows registry was found on this computer."},
    {kPwRegistryFileUnreadable,
     "The Windows registry of this computer (the Wine prefix's system.reg) could not be read."},
    {kPwNotWineRegistry,
     "The Windows registry of this computer could not be read: system.reg is not a Wine "
     "registry file."},
    {kPwHiveUnreadable, "The registry hive file could not be opened or read."},
    {kPwNotHive, "The file is not a Windows registry hive, or it is damaged."},
    {kPwRemoteRegistryUnavailable,
     "The Remote Registry service of that computer is not running (Windows client editions ship "
     "with it disabled)."},
    {kPwPipeStarting,
     "The Remote Registry service of that computer was still starting when the time allowed "
     "for it ran out."},
    {kPwRemoteRegistryDenied,
     "That computer refused access to its registry. Only its administrators and backup "
     "operators may read it over the network; a local account other than the built-in "
     "Administrator counts as one only where LocalAccountTokenFilterPolicy is set there, and "
     "a null session is never let in."},
    {kPwNotConnected, "There is no network connection to that computer's ipc$ share."},
    {kPwHiveChanged,
     "The registry hive file changed or was cut short while it was read; scan it again once "
     "nothing writes to it."},
    {kPwTooManySubkeys,
     "A registry key holds more than 10,000 subkeys, far more than any real computer has; the "
     "rest were not read."},
    {kPwEncryptionRequired,
     "The server requires encryption that this connection cannot provide (SMB 3.0 or later is "
     "needed)."},
    {kPwPortNotSelectable,
     "This system reaches other computers on the standard port only; another port is not "
     "available on this system."},
    {kPwHiveLoadUnavailable, "Reading an offline hive file is not available on this system."},
};

}  // namespace

// A linear scan that copies the matching literal into a new string.
std::string OwnMessageText(Result code) {
  for (const Entry& entry : kOwnTexts) {
    if (entry.code == code) return entry.text;
  }
  // Every row's text is non-empty, so an empty result tells the caller the code is not one of the
  // program's own.
  return {};
}

// Example: code 0x20000001, when the service has no text for it, gives "Unknown error 536870913
// (0x20000001)." The number is decimal and the code in brackets is hex.
std::string MessageTextOrCode(const MessageTextService& messages, Result code) {
  std::string text = messages.FormatMessageText(code);
  if (!text.empty()) return text;
  return "Unknown error " + std::to_string(code) + " (" + FormatResultCode(code) + ").";
}

}  // namespace pw
