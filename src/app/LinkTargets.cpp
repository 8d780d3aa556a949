/*
 * Builds the web addresses that the window's banner, ad lines, download buttons and menu entries
 * open, and checks whether a text is an http or https address with a plausible host. RowOf maps
 * each LinkTarget to a page, a utm_source and utm_medium tag, and a show command. LinkAddress
 * joins these into a query string with the fixed campaign tag, and LinkForCommand turns command
 * numbers into targets. The remaining functions return the page addresses and the dialog texts
 * defined by the included headers.
 */
#include "app/LinkTargets.h"

#include "app/ControlIds.h"
#include "app/DialogTemplate.h"
#include "app/Version.h"
#include "platform/AsciiText.h"

namespace pw::app {
namespace {

// Every address lives here, so the web site can move in one edit; the texts the dialogs show
// live in DialogTemplate.h, which the resource script reads too.
constexpr char kHomePage[] = "https://plugwarden.example/";
constexpr char kProductPage[] = "https://plugwarden.example/plugwarden/";
constexpr char kFreewarePage[] = "https://plugwarden.example/freeware/";
constexpr char kPasswordRecoveryPage[] = "https://plugwarden.example/password-recovery/";
constexpr char kNetworkSecurityPage[] = "https://plugwarden.example/network-auditor/";

constexpr char kCampaign[] = "PLUGWARDEN_APP";

// One target's page, its utm_source and utm_medium values, and the show command the opener passes
// on with it.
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
  // Reached only for a value outside the enumerators; it falls back to the home page, with the
  // campaign tag as both source and medium.
  return {kHomePage, kCampaign, kCampaign, kShowNormal};
}

// Plain ASCII range tests, independent of locale, so no byte of 0x80 or above counts as a letter
// or digit here.
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A registered name (letters, digits, "-._~", sub-delimiters, percent escapes, and the bytes of
// an international name) or a bracketed IPv6 literal.
bool IsHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // A bracketed literal needs at least one character between the brackets, and only letters,
    // digits, colons and dots inside, so "[::1]" passes and "[]" fails.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!IsAsciiAlnum(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchecked, so the UTF-8 bytes of an international name are accepted.
    if (byte >= 0x80 || IsAsciiAlnum(c)) continue;
    if (std::string_view("-._~%!$&'()*+,;=").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

// The tags are fixed identifiers and are appended without escaping; the campaign parameter is the
// same for every target.
std::string LinkAddress(LinkTarget target) {
  const LinkRow row = RowOf(target);
  return std::string(row.page) + "?utm_source=" + row.source + "&utm_medium=" + row.medium +
         "&utm_campaign=" + kCampaign;
}

int LinkShowCommand(LinkTarget target) { return RowOf(target).showCommand; }

// Only the two download buttons and the four page entries of the Files menu map to targets; the
// About entry and every other number give nullopt.
std::optional<LinkTarget> LinkForCommand(int commandId) {
  switch (commandId) {
    case ids::kSecurityDownload:
      return LinkTarget::SecurityButton;
    case ids::kRecoveryDownload:
      return LinkTarget::RecoveryButton;
    case ids::kMenuProductPage:
      return LinkTarget::MenuProductPage;
    case ids::kMenuFreeware:
      return LinkTarget::MenuFreeware;
    case ids::kMenuPasswordRecovery:
      return LinkTarget::MenuPasswordRecovery;
    case ids::kMenuNetworkSecurity:
      return LinkTarget::MenuNetworkSecurity;
    default:
      return std::nullopt;
  }
}

bool IsWebAddress(std::string_view text) {
  // Nothing a URL can carry literally: control characters would reach the shell as they are.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  // The scheme is everything before the first colon and must be http or https in any letter case,
  // so "HTTPS" is accepted.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, colon);
  if (!EqualsIgnoringAsciiCase(scheme, "http") && !EqualsIgnoringAsciiCase(scheme, "https")) {
    return false;
  }
  std::string_view rest = text.substr(colon + 1);
  // The two slashes must follow the colon directly; "http:host" is rejected.
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  // The authority runs up to the first slash, question mark or hash, or to the end of the text.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Userinfo up to the last at sign is dropped, so only host and port are checked:
  // "user@host:8080" leaves "host:8080", whose host is "host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  // A port is digits after the last colon that is not inside an IPv6 literal.
  const std::size_t portColon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  // A colon before the closing bracket belongs to the IPv6 literal, so "[::1]" has no port, while
  // "[::1]:80" has host "[::1]" and port 80.
  if (portColon != std::string_view::npos &&
      (bracket == std::string_view::npos || portColon > bracket)) {
    host = authority.substr(0, portColon);
    for (char c : authority.substr(portColon + 1)) {
      if (c < '0' || c > '9') return false;
    }
  }
  return IsHost(host);
}

std::string HomePage() { return kHomePage; }
std::string ProductPage() { return kProductPage; }
std::string FreewarePage() { return kFreewarePage; }
std::string PasswordRecoveryPage() { return kPasswordRecoveryPage; }
std::string NetworkSecurityPage() { return kNetworkSecurityPage; }

// The ad and About texts come from the shared macros, so the window shows the same wording as the
// resource script.
std::string RecoveryAdText() { return PW_RECOVERY_AD_TEXT; }

std::string NetworkAdText() { return PW_NETWORK_AD_TEXT; }

std::string AboutVersionText() { return PW_ABOUT_VERSION_TEXT; }

std::string AboutNoticeText() { return PW_ABOUT_NOTICE_TEXT; }

std::string AboutWebAddressText() { return PW_ABOUT_WEB_ADDRESS_TEXT; }

}  // namespace pw::app
