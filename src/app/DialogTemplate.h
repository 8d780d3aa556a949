// The texts and places of the main window's and the About box's controls, once: plain #defines
// (as ResourceIds.h), which the resource script and the Qt window both read. Places are
// x, y, width, height in dialog units of the dialog font.
#ifndef PW_APP_DIALOG_TEMPLATE_H
#define PW_APP_DIALOG_TEMPLATE_H

// Each text one literal on one line: the resource compiler joins no adjacent strings.
// clang-format off

// The main window: its client size, then its controls in template (tab) order.
#define PW_SCANNER_SIZE 423, 363
#define PW_SCANNER_CAPTION "Plugwarden"
#define PW_RESULT_LIST_PLACE 7, 143, 409, 213
#define PW_SCAN_TEXT "BHO Scan"
#define PW_SCAN_PLACE 350, 111, 61, 15
#define PW_BANNER_PLACE 7, 7, 409, 54
#define PW_RECOVERY_AD_TEXT "Lost a password? Plugwarden Password Recovery gets back the passwords Windows keeps."
#define PW_RECOVERY_AD_PLACE 12, 63, 320, 8
#define PW_NETWORK_AD_TEXT "Check every computer on your network for open shares, weak accounts and missing updates."
#define PW_NETWORK_AD_PLACE 12, 74, 335, 8
#define PW_ADDRESS_PLACE 56, 89, 100, 15
#define PW_ADDRESS_LABEL_TEXT "IP Address:"
#define PW_ADDRESS_LABEL_PLACE 13, 92, 37, 8
#define PW_NULL_SESSION_TEXT "Null Session"
#define PW_NULL_SESSION_PLACE 170, 91, 51, 10
#define PW_CURRENT_CREDENTIALS_TEXT "Current credentials"
#define PW_CURRENT_CREDENTIALS_PLACE 228, 91, 72, 10
#define PW_ADMIN_CREDENTIALS_TEXT "Admin User Name/Password"
#define PW_ADMIN_CREDENTIALS_PLACE 307, 91, 104, 10
#define PW_USER_NAME_PLACE 56, 111, 100, 14
#define PW_USER_NAME_LABEL_TEXT "Username:"
#define PW_USER_NAME_LABEL_PLACE 13, 113, 35, 8
#define PW_PASSWORD_PLACE 215, 111, 100, 14
#define PW_PASSWORD_LABEL_TEXT "Password:"
#define PW_PASSWORD_LABEL_PLACE 172, 113, 34, 8
#define PW_HINT_TEXT "To scan your local computer set IP Address: 127.0.0.1 , for scanning a  remote computer administrator rights are required..."
#define PW_HINT_PLACE 13, 129, 395, 8
#define PW_DOWNLOAD_TEXT "Download Now!"
#define PW_SECURITY_DOWNLOAD_PLACE 350, 75, 61, 12
#define PW_RECOVERY_DOWNLOAD_PLACE 350, 62, 61, 12

// The About box.
#define PW_ABOUT_SIZE 235, 70
#define PW_ABOUT_CAPTION "About Plugwarden"
#define PW_ABOUT_ICON_PLACE 11, 17, 20, 20
#define PW_ABOUT_VERSION_PLACE 40, 16, 119, 8
#define PW_ABOUT_NOTICE_TEXT "Copyright (C) 2004-2025 Plugwarden Team"
#define PW_ABOUT_NOTICE_PLACE 40, 30, 127, 8
#define PW_ABOUT_OK_TEXT "OK"
#define PW_ABOUT_OK_PLACE 178, 7, 50, 14
#define PW_ABOUT_WEB_ADDRESS_TEXT "https://plugwarden.example/"
#define PW_ABOUT_WEB_ADDRESS_PLACE 40, 44, 119, 8
// clang-format on

#endif
