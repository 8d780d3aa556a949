#pragma once
// Numbers of the main window's template, its controls and its commands, shared by every window
// built on this layer; the numbers themselves are in ResourceIds.h, which the resource script
// reads too.
#include "app/ResourceIds.h"

namespace pw::ids {
inline constexpr int kAboutDialog = IDD_ABOUTBOX;
inline constexpr int kAboutString = IDS_ABOUTBOX;
inline constexpr int kMainDialog = IDD_SCANNER_DIALOG;
inline constexpr int kIcon = IDR_MAINFRAME;
inline constexpr int kStateBitmap = IDB_STATE_PICTURES;
inline constexpr int kHandCursor = IDC_LINK_CURSOR;
inline constexpr int kListMenu = IDR_LIST_MENU;
inline constexpr int kMenuBar = IDR_MENU_BAR;
inline constexpr int kBannerBitmap = IDB_BANNER;

inline constexpr int kStatic = IDC_STATIC;
inline constexpr int kResultList = IDC_RESULT_LIST;
inline constexpr int kScan = IDC_SCAN;
inline constexpr int kBanner = IDC_BANNER;
inline constexpr int kRecoveryAdLine = IDC_RECOVERY_AD_LINE;
inline constexpr int kNetworkAdLine = IDC_NETWORK_AD_LINE;
inline constexpr int kAddress = IDC_ADDRESS;
inline constexpr int kNullSession = IDC_NULL_SESSION;
inline constexpr int kCurrentCredentials = IDC_CURRENT_CREDENTIALS;
inline constexpr int kAdminCredentials = IDC_ADMIN_CREDENTIALS;
inline constexpr int kUserName = IDC_USER_NAME;
inline constexpr int kPassword = IDC_PASSWORD;
inline constexpr int kUserNameLabel = IDC_USER_NAME_LABEL;
inline constexpr int kPasswordLabel = IDC_PASSWORD_LABEL;
inline constexpr int kSecurityDownload = IDC_SECURITY_DOWNLOAD;  // beside line 1004
inline constexpr int kRecoveryDownload = IDC_RECOVERY_DOWNLOAD;  // beside line 1003

// The About box's two link lines.
inline constexpr int kAboutNotice = IDC_ABOUT_NOTICE;
inline constexpr int kAboutWebAddress = IDC_ABOUT_WEB_ADDRESS;

inline constexpr int kSysAbout = IDM_ABOUTBOX;  // system-menu About entry

// The result list's context menu (menu 136).
inline constexpr int kCmdSaveAs = ID_LIST_SAVE_AS;
inline constexpr int kCmdGetInfo = ID_LIST_GET_INFO;
inline constexpr int kCmdClearList = ID_LIST_CLEAR;
inline constexpr int kCmdCopyRow = ID_LIST_COPY_ROW;
inline constexpr int kCmdCopyAll = ID_LIST_COPY_ALL;

// The menu bar's "Files" popup (menu 137).
inline constexpr int kMenuProductPage = ID_FILES_PRODUCT_PAGE;
inline constexpr int kMenuFreeware = ID_FILES_FREEWARE;
inline constexpr int kMenuPasswordRecovery = ID_FILES_PASSWORD_RECOVERY;
inline constexpr int kMenuNetworkSecurity = ID_FILES_NETWORK_SECURITY;
inline constexpr int kMenuAbout = ID_FILES_ABOUT;
}  // namespace pw::ids
