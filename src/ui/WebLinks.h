#pragma once
#include <QString>

namespace pw {

// Every web address the program opens, in one place: the maker's pages and the tracking query
// of each trigger.
enum class LinkTarget {
  Banner,                // control 1002
  LabelDefault,          // a LinkLabel's own default address (About box lines 1010 and 1011)
  RecoveryAdLine,        // main window line 1003
  NetworkAdLine,         // main window line 1004
  RecoveryButton,        // "Download Now!" 1015
  SecurityButton,        // "Download Now!" 1014
  MenuProductPage,       // 32775
  MenuFreeware,          // 32776
  MenuPasswordRecovery,  // 32777
  MenuNetworkSecurity,   // 32778
};

inline constexpr int kShowNormal = 1;  // SW_SHOWNORMAL
inline constexpr int kShow = 5;        // SW_SHOW

QString LinkAddress(LinkTarget target);  // page + tracking query
int LinkShowCommand(LinkTarget target);

// Opens an address in the user's browser; tests replace the opener to capture addresses.
using WebOpener = void (*)(const QString& address, int showCommand);
void OpenWebPage(const QString& address, int showCommand);
WebOpener SetWebOpenerForTesting(WebOpener opener);  // returns the previous one
void OpenLinkTarget(LinkTarget target);

// The maker's pages, without tracking query.
QString HomePage();
QString ProductPage();
QString FreewarePage();
QString PasswordRecoveryPage();
QString NetworkSecurityPage();

// Texts of the two advertisement lines (1003, 1004) and of the About box.
QString RecoveryAdText();
QString NetworkAdText();
QString AboutVersionText();     // "Plugwarden Version 2.2.3"
QString AboutNoticeText();      // line 1010: the maker and the years
QString AboutWebAddressText();  // line 1011: the maker's web address as plain text

}  // namespace pw
