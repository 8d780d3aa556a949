// The numbers of the window's resources, controls and commands, once: plain #defines, the one
// form both the resource compiler and C++ read. C++ code uses them through ControlIds.h.
#ifndef PW_APP_RESOURCE_IDS_H
#define PW_APP_RESOURCE_IDS_H

// Resources.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_SCANNER_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_STATE_PICTURES 129
#define IDC_LINK_CURSOR 131
#define IDR_LIST_MENU 136
#define IDR_MENU_BAR 137
#define IDB_BANNER 140

// Controls of the main window.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#define IDC_RESULT_LIST 1000
#define IDC_SCAN 1001
#define IDC_BANNER 1002
#define IDC_RECOVERY_AD_LINE 1003
#define IDC_NETWORK_AD_LINE 1004
#define IDC_ADDRESS 1005
#define IDC_NULL_SESSION 1006
#define IDC_CURRENT_CREDENTIALS 1007
#define IDC_ADMIN_CREDENTIALS 1008
#define IDC_USER_NAME 1009
#define IDC_PASSWORD 1010
#define IDC_USER_NAME_LABEL 1012
#define IDC_PASSWORD_LABEL 1013
#define IDC_SECURITY_DOWNLOAD 1014
#define IDC_RECOVERY_DOWNLOAD 1015

// Controls of the About box.
#define IDC_ABOUT_NOTICE 1010
#define IDC_ABOUT_WEB_ADDRESS 1011

// The system menu's About entry; the system keeps the low four bits of its commands.
#define IDM_ABOUTBOX 16

// The result list's context menu.
#define ID_LIST_SAVE_AS 32772
#define ID_LIST_GET_INFO 32773
#define ID_LIST_CLEAR 32774
#define ID_LIST_COPY_ROW 32780
#define ID_LIST_COPY_ALL 32781

// The menu bar's "Files" popup.
#define ID_FILES_PRODUCT_PAGE 32775
#define ID_FILES_FREEWARE 32776
#define ID_FILES_PASSWORD_RECOVERY 32777
#define ID_FILES_NETWORK_SECURITY 32778
#define ID_FILES_ABOUT 32779

#endif
