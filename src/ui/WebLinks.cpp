#include "WebLinks.h"

#include <QDesktopServices>
#include <QUrl>

namespace pw {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

void DesktopOpener(const QString& address, int /*showCommand*/) {
  // The desktop's URL handler has no show command; the browser decides how it shows.
  QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

WebOpener g_opener = DesktopOpener;

}  // namespace

QString LinkAddress(LinkTarget target) { return Text(app::LinkAddress(target)); }

int LinkShowCommand(LinkTarget target) { return app::LinkShowCommand(target); }

void OpenWebPage(const QString& address, int showCommand) {
  // A page that cannot be opened is dropped: the user sees that no browser came up.
  if (address.isEmpty()) return;
  g_opener(address, showCommand);
}

WebOpener SetWebOpenerForTesting(WebOpener opener) {
  const WebOpener previous = g_opener;
  g_opener = opener != nullptr ? opener : DesktopOpener;
  return previous;
}

void OpenLinkTarget(LinkTarget target) {
  OpenWebPage(LinkAddress(target), LinkShowCommand(target));
}

QString HomePage() { return Text(app::HomePage()); }
QString ProductPage() { return Text(app::ProductPage()); }
QString FreewarePage() { return Text(app::FreewarePage()); }
QString PasswordRecoveryPage() { return Text(app::PasswordRecoveryPage()); }
QString NetworkSecurityPage() { return Text(app::NetworkSecurityPage()); }
QString RecoveryAdText() { return Text(app::RecoveryAdText()); }
QString NetworkAdText() { return Text(app::NetworkAdText()); }
QString AboutVersionText() { return Text(app::AboutVersionText()); }
QString AboutNoticeText() { return Text(app::AboutNoticeText()); }
QString AboutWebAddressText() { return Text(app::AboutWebAddressText()); }

}  // namespace pw
