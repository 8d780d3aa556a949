#pragma once
// Every web address the program opens, in one place: the maker's pages and the tracking query
// of each trigger, the texts that lead to them, and which command opens which.
#include <optional>
#include <string>
#include <string_view>

namespace pw {

// Declared outside pw::app so that a window's own LinkAddress overloads do not meet the layer's
// through argument-dependent lookup.
enum class LinkTarget {
  Banner,                // control 1002
  LabelDefault,          // a link label's own default address (About box lines 1010 and 1011)
  RecoveryAdLine,        // main window line 1003
  NetworkAdLine,         // main window line 1004
  RecoveryButton,        // "Download Now!" 1015
  SecurityButton,        // "Download Now!" 1014
  MenuProductPage,       // 32775
  MenuFreeware,          // 32776
  MenuPasswordRecovery,  // 32777
  MenuNetworkSecurity,   // 32778
};

namespace app {

using pw::LinkTarget;

inline constexpr int kShowNormal = 1;  // SW_SHOWNORMAL
inline constexpr int kShow = 5;        // SW_SHOW

std::string LinkAddress(LinkTarget target);  // page + tracking query
int LinkShowCommand(LinkTarget target);

// The page a button or menu command opens; none for other commands (About included).
std::optional<LinkTarget> LinkForCommand(int commandId);

// Whether a result row's link may be opened: only web pages (http or https with a host), so a
// cell cannot open a local file or start a program through the desktop's handlers.
bool IsWebAddress(std::string_view text);

// The maker's pages, without tracking query.
std::string HomePage();
std::string ProductPage();
std::string FreewarePage();
std::string PasswordRecoveryPage();
std::string NetworkSecurityPage();

// Texts of the two advertisement lines (1003, 1004) and of the About box.
std::string RecoveryAdText();
std::string NetworkAdText();
std::string AboutVersionText();     // "Plugwarden Version " and the project's version
std::string AboutNoticeText();      // line 1010: the maker and the years
std::string AboutWebAddressText();  // line 1011: the maker's web address as plain text
inline constexpr char kAboutMenuText[] = "&About Plugwarden...";  // string 101

// A menu entry; a null text is a separator.
struct MenuEntry {
  const char* text;
  int commandId;
};
// The menu bar's "Files" popup (menu 137), top to bottom.
inline constexpr MenuEntry kFilesMenu[] = {{"Product Page", 32775},
                                           {nullptr, 0},
                                           {"Freeware Software", 32776},
                                           {nullptr, 0},
                                           {"Password Recovery Tools", 32777},
                                           {nullptr, 0},
                                           {"Network Security Tools", 32778},
                                           {nullptr, 0},
                                           {"About", 32779}};
// The result list's context menu (menu 136, popup "BHO"), top to bottom; the last is a separator.
inline constexpr MenuEntry kListMenu[] = {
    {"&Get Info...", 32773}, {nullptr, 0}, {"Save &As...", 32772},    {"Copy Row...", 32780},
    {"Copy All...", 32781},  {nullptr, 0}, {"&Clear List...", 32774}, {nullptr, 0}};

}  // namespace app
}  // namespace pw
