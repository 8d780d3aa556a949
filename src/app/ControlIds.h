#pragma once
// Numbers of the main window's template, its controls and its commands, shared by every window
// built on this layer.

namespace pw::ids {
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

// The result list's context menu (menu 136).
inline constexpr int kCmdSaveAs = 32772;
inline constexpr int kCmdGetInfo = 32773;
inline constexpr int kCmdClearList = 32774;
inline constexpr int kCmdCopyRow = 32780;
inline constexpr int kCmdCopyAll = 32781;

// The menu bar's "Files" popup (menu 137).
inline constexpr int kMenuProductPage = 32775;
inline constexpr int kMenuFreeware = 32776;
inline constexpr int kMenuPasswordRecovery = 32777;
inline constexpr int kMenuNetworkSecurity = 32778;
inline constexpr int kMenuAbout = 32779;
}  // namespace pw::ids
