#include "WebLinks.h"

#include <QDesktopServices>
#include <QUrl>

namespace pw {

namespace {

// Every address, ad text and About line lives here, so the web site can move in one edit.
constexpr char kHomePage[] = "https://plugwarden.example/";
constexpr char kProductPage[] = "https://plugwarden.example/plugwarden/";
constexpr char kFreewarePage[] = "https://plugwarden.example/freeware/";
constexpr char kPasswordRecoveryPage[] = "https://plugwarden.example/password-recovery/";
constexpr char kNetworkSecurityPage[] = "https://plugwarden.example/network-auditor/";

constexpr char kCampaign[] = "PLUGWARDEN_APP";

struct LinkRow {
  const char* page;
  const char* source;
  const char* medium;
  int showCommand;
};

LinkRow RowOf(LinkTarget target) {
  switch (target) {
    case LinkTarget::Banner:
      return {kHomePage, "PLUGWARDEN_APP_BANNER", "PLUGWARDEN_APP_BANNER", kShowNormal};
    case LinkTarget::LabelDefault:
      return {kHomePage, "PLUGWARDEN_APP_LINK", "PLUGWARDEN_APP_LINK", kShowNormal};
    case LinkTarget::RecoveryAdLine:
      return {kPasswordRecoveryPage, "PLUGWARDEN_APP", "PLUGWARDEN_APP_LINK", kShowNormal};
    case LinkTarget::NetworkAdLine:
      return {kHomePage, "PLUGWARDEN_APP", "PLUGWARDEN_APP_LINK", kShowNormal};
    case LinkTarget::RecoveryButton:
      return {kPasswordRecoveryPage, "PLUGWARDEN_APP", "PLUGWARDEN_APP_RECOVERYBUTTON", kShow};
    case LinkTarget::SecurityButton:
      return {kNetworkSecurityPage, "PLUGWARDEN_APP", "PLUGWARDEN_APP_SECURITYBUTTON", kShow};
    case LinkTarget::MenuProductPage:
      return {kProductPage, "PLUGWARDEN_APP", "PLUGWARDEN_APP", kShowNormal};
    case LinkTarget::MenuFreeware:
      return {kFreewarePage, "PLUGWARDEN_APP", "PLUGWARDEN_APP", kShowNormal};
    case LinkTarget::MenuPasswordRecovery:
      return {kPasswordRecoveryPage, "PLUGWARDEN_APP", "PLUGWARDEN_APP", kShowNormal};
    case LinkTarget::MenuNetworkSecurity:
      // The menu's security entry leads to the home page, not to the auditor's page.
      return {kHomePage, "PLUGWARDEN_APP", "PLUGWARDEN_APP", kShowNormal};
  }
  return {kHomePage, kCampaign, kCampaign, kShowNormal};
}

void DesktopOpener(const QString& address, int /*showCommand*/) {
  // The desktop's URL handler has no show command; the browser decides how it shows.
  QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

WebOpener g_opener = DesktopOpener;

}  // namespace

QString LinkAddress(LinkTarget target) {
  const LinkRow row = RowOf(target);
  return QString::fromLatin1(row.page) + QStringLiteral("?utm_source=") +
         QString::fromLatin1(row.source) + QStringLiteral("&utm_medium=") +
         QString::fromLatin1(row.medium) + QStringLiteral("&utm_campaign=") +
         QString::fromLatin1(kCampaign);
}

int LinkShowCommand(LinkTarget target) { return RowOf(target).showCommand; }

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

QString HomePage() { return QString::fromLatin1(kHomePage); }
QString ProductPage() { return QString::fromLatin1(kProductPage); }
QString FreewarePage() { return QString::fromLatin1(kFreewarePage); }
QString PasswordRecoveryPage() { return QString::fromLatin1(kPasswordRecoveryPage); }
QString NetworkSecurityPage() { return QString::fromLatin1(kNetworkSecurityPage); }

QString RecoveryAdText() {
  return QStringLiteral(
      "Lost a password? Plugwarden Password Recovery gets back the passwords Windows keeps.");
}

QString NetworkAdText() {
  return QStringLiteral(
      "Check every computer on your network for open shares, weak accounts and missing updates.");
}

QString AboutVersionText() { return QStringLiteral("Plugwarden Version 2.2.3"); }

QString AboutNoticeText() { return QStringLiteral("Copyright (C) 2004-2025 Plugwarden Team"); }

QString AboutWebAddressText() { return QStringLiteral("https://plugwarden.example/"); }

}  // namespace pw
