#pragma once
#include <QWidget>

namespace pw {

// Numbers of the main window's template, its controls and its commands. Controls carry them
// as objectName "id<N>" and the dynamic property "controlId"; menu actions as "commandId".
namespace ids {
inline constexpr int kAboutDialog = 100;
inline constexpr int kAboutString = 101;
inline constexpr int kMainDialog = 102;
inline constexpr int kIcon = 128;
inline constexpr int kStateBitmap = 129;
inline constexpr int kHandCursor = 131;
inline constexpr int kListMenu = 136;
inline constexpr int kMenuBar = 137;
inline constexpr int kBannerBitmap = 140;

inline constexpr int kStatic = -1;
inline constexpr int kResultList = 1000;
inline constexpr int kScan = 1001;
inline constexpr int kBanner = 1002;
inline constexpr int kRecoveryAdLine = 1003;
inline constexpr int kNetworkAdLine = 1004;
inline constexpr int kAddress = 1005;
inline constexpr int kNullSession = 1006;
inline constexpr int kCurrentCredentials = 1007;
inline constexpr int kAdminCredentials = 1008;
inline constexpr int kUserName = 1009;
inline constexpr int kPassword = 1010;
inline constexpr int kUserNameLabel = 1012;
inline constexpr int kPasswordLabel = 1013;
inline constexpr int kSecurityDownload = 1014;  // beside line 1004
inline constexpr int kRecoveryDownload = 1015;  // beside line 1003

inline constexpr int kSysAbout = 16;  // system-menu About entry

inline constexpr int kMenuProductPage = 32775;
inline constexpr int kMenuFreeware = 32776;
inline constexpr int kMenuPasswordRecovery = 32777;
inline constexpr int kMenuNetworkSecurity = 32778;
inline constexpr int kMenuAbout = 32779;
}  // namespace ids

// Gives a widget the id naming the lookups rely on.
void SetControlId(QWidget* control, int id);

// The child of `dialog` with the given control id, or nullptr.
QWidget* FindControl(QWidget* dialog, int id);

}  // namespace pw
