#pragma once
#include <QString>

#include "app/LinkTargets.h"

namespace pw {

// The link targets and texts are the layer's (app/LinkTargets.h); these give them as QString.
using app::kShow;
using app::kShowNormal;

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
QString AboutVersionText();     // app::AboutVersionText
QString AboutNoticeText();      // line 1010: the maker and the years
QString AboutWebAddressText();  // line 1011: the maker's web address as plain text

}  // namespace pw
