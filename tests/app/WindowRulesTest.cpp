// The window's rules that need no window: credential modes, which command opens which page, and
// which row links may be opened.
#include <gtest/gtest.h>

#include <string>

#include "app/AddressText.h"
#include "app/ControlIds.h"
#include "app/CredentialModes.h"
#include "app/LinkTargets.h"
#include "app/WindowRules.h"

namespace pw::app {
namespace {

// Each of the three credential buttons maps to exactly one mode and back again, and of the three
// modes only AdminCredentials enables the credential fields.
TEST(CredentialModes, ButtonsModesAndTheFieldsEachEnables) {
  struct Case {
    int button;
    CredentialMode mode;
    bool fieldsEnabled;
  };
  const Case cases[] = {{ids::kNullSession, CredentialMode::NullSession, false},
                        {ids::kCurrentCredentials, CredentialMode::CurrentCredentials, false},
                        {ids::kAdminCredentials, CredentialMode::AdminCredentials, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(ModeForButton(c.button), c.mode) << c.button;
    EXPECT_EQ(ButtonForMode(c.mode), c.button);
    EXPECT_EQ(CredentialFieldsEnabled(c.mode), c.fieldsEnabled) << c.button;
  }
  // A scan button, a text field's id, zero and a negative id are not mode buttons, so each gives
  // an empty optional rather than falling back to some default mode.
  for (int notAMode : {ids::kScan, ids::kUserName, 0, -1}) {
    EXPECT_FALSE(ModeForButton(notAMode).has_value()) << notAMode;
  }
  // The start mode maps back to the current-credentials button.
  EXPECT_EQ(ButtonForMode(kStartMode), ids::kCurrentCredentials);
}

// The mode a scan takes is the checked button's, whichever the window asks about first.
TEST(CredentialModes, TheCheckedButtonGivesTheMode) {
  // The callback answers true only for the one button under test, so whatever order CheckedMode
  // asks in, only that button can settle the mode.
  for (int checked : {ids::kNullSession, ids::kCurrentCredentials, ids::kAdminCredentials}) {
    EXPECT_EQ(CheckedMode([&](int id) { return id == checked; }), *ModeForButton(checked))
        << checked;
  }
  // When no button reports itself checked, CheckedMode still returns a mode, and that mode is
  // AdminCredentials.
  EXPECT_EQ(CheckedMode([](int) { return false; }), CredentialMode::AdminCredentials);
}

// The two "Download Now!" buttons and the menu's four page entries; About and the scan button
// open nothing.
TEST(LinkTargets, CommandsLeadToTheirPages) {
  struct Case {
    int command;
    std::string address;
    int show;
  };
  // The four menu entries share one query string, while each download button carries its own
  // medium tag naming the button.
  const std::string menuQuery =
      "?utm_source=PLUGWARDEN_APP&utm_medium=PLUGWARDEN_APP&utm_campaign=PLUGWARDEN_APP";
  // Both buttons open with kShow and every menu entry with kShowNormal, so the show command
  // differs by where the command came from.
  const Case cases[] = {
      {ids::kSecurityDownload,
       NetworkSecurityPage() +
           "?utm_source=PLUGWARDEN_APP&utm_medium=PLUGWARDEN_APP_SECURITYBUTTON&utm_campaign="
           "PLUGWARDEN_APP",
       kShow},
      {ids::kRecoveryDownload,
       PasswordRecoveryPage() +
           "?utm_source=PLUGWARDEN_APP&utm_medium=PLUGWARDEN_APP_RECOVERYBUTTON&utm_campaign="
           "PLUGWARDEN_APP",
       kShow},
      {ids::kMenuProductPage, ProductPage() + menuQuery, kShowNormal},
      {ids::kMenuFreeware, FreewarePage() + menuQuery, kShowNormal},
      {ids::kMenuPasswordRecovery, PasswordRecoveryPage() + menuQuery, kShowNormal},
      {ids::kMenuNetworkSecurity, HomePage() + menuQuery, kShowNormal},  // not the auditor's
  };
  for (const Case& c : cases) {
    const std::optional<LinkTarget> target = LinkForCommand(c.command);
    ASSERT_TRUE(target.has_value()) << c.command;
    EXPECT_EQ(LinkAddress(*target), c.address) << c.command;
    EXPECT_EQ(LinkShowCommand(*target), c.show) << c.command;
  }
  // The menu's About, the scan button, the system menu's About and the get-info command each give
  // an empty optional.
  for (int none : {ids::kMenuAbout, ids::kScan, ids::kSysAbout, ids::kCmdGetInfo}) {
    EXPECT_FALSE(LinkForCommand(none).has_value()) << none;
  }
  // Every page entry of the menu bar leads somewhere; About is the only other entry.
  for (const MenuEntry& entry : kFilesMenu) {
    // Entries without text are skipped, so only labelled entries are held to the rule below.
    if (entry.text == nullptr) continue;
    // A labelled entry has a link exactly when it is not About, so a new page entry without a
    // target fails here.
    EXPECT_EQ(LinkForCommand(entry.commandId).has_value(), entry.commandId != ids::kMenuAbout)
        << entry.text;
  }
}

TEST(LinkTargets, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* text;
    bool web;
  };
  // Only http and https with a non-empty host are accepted. Other schemes, a missing or empty
  // host, a space in the host, a non-numeric port and CR/LF are refused, while a non-ASCII host
  // and a space in the path are let through.
  const Case cases[] = {
      {"http://example.org/", true},
      {"https://example.org/info?id=1#top", true},
      {"HTTP://EXAMPLE.ORG", true},
      {"http://user:pw@example.org:8080/x", true},
      {"http://[::1]:8080/", true},
      {"http://b\xc3\xbc"
       "cher.example/",
       true},
      {"http://example.org/a b", true},  // a space in the path is the browser's to encode
      {"", false},
      {"example.org", false},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/", false},
      {"http:example.org", false},
      {"http:///path", false},
      {"http://:80/", false},
      {"http://exa mple.org/", false},
      {"http://example.org:80x/", false},
      {"http://example.org/\r\nX: y", false},
      {"mailto:a@example.org", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsWebAddress(c.text), c.web) << c.text;
}

TEST(AddressText, DottedFieldsLeftToRight) {
  struct Case {
    std::uint32_t packed;
    const char* text;
  };
  const Case cases[] = {{kStartAddress, "127.0.0.1"},
                        {0, "0.0.0.0"},  // all fields blank
                        {0x0A010000, "10.1.0.0"},
                        {0x07000000, "7.0.0.0"},  // typed as 007
                        {0xFFFFFFFF, "255.255.255.255"}};
  for (const Case& c : cases) EXPECT_EQ(AddressText(c.packed), c.text);
}

TEST(WindowRules, SystemMenuAboutAndMinimisedIcon) {
  // Every command from 16 through 31 counts as the About entry, while 15, 32 and the two standard
  // system commands do not.
  for (unsigned command = 16; command <= 31; ++command) EXPECT_TRUE(IsAboutSysCommand(command));
  for (unsigned command : {0u, 15u, 32u, 0xF060u /* SC_CLOSE */, 0xF020u /* SC_MINIMIZE */}) {
    EXPECT_FALSE(IsAboutSysCommand(command)) << command;
  }
  struct Case {
    int client;
    int position;
  };
  // Clients of 36 and 35 with a 32-pixel icon both place it at 2, and a 32-pixel client gives 0. A
  // 20-pixel client gives -5, so an icon larger than its client starts beyond the client's
  // top-left corner.
  for (const Case& c : {Case{36, 2}, Case{35, 2}, Case{20, -5}, Case{32, 0}}) {
    const IconPosition at = CentredIconPosition(c.client, c.client, 32, 32);
    EXPECT_EQ(at.x, c.position) << c.client;
    EXPECT_EQ(at.y, c.position) << c.client;
  }
}

}  // namespace
}  // namespace pw::app
