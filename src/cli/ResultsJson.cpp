#include "cli/ResultsJson.h"

#include <nlohmann/json.hpp>

#include "platform/TextEncoding.h"
#include "scan/ModuleFiles.h"

namespace pw {
namespace {

// Members keep the order they are added in: readers (and people) find them where they were.
using Json = nlohmann::ordered_json;

// The document's strings are well-formed UTF-8: each byte that starts no character becomes
// U+FFFD, so a hostile name cannot make the document invalid.
Json Text(std::string_view text) {
  std::string repaired;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = 0;
    const std::size_t length = DecodeUtf8At(text, i, &point);
    if (length != 0) {
      i += length;
      continue;
    }
    repaired.append(text.substr(copied, i - copied));
    AppendUtf8(0xFFFD, &repaired);
    copied = ++i;
  }
  if (copied == 0) return Json(std::string(text));
  repaired.append(text.substr(copied));
  return Json(std::move(repaired));
}

// JSON lets DEL and the C1 controls stand as they are; escaped, the document can be shown on a
// terminal without acting on it. U+FFFD is escaped too, so a repaired byte stands out. These
// sequences can only be inside strings (the rest of the document is ASCII punctuation, names
// and literals), so the text is changed only there.
std::string Serialized(const Json& document) {
  const std::string plain = document.dump();
  std::string out;
  out.reserve(plain.size());
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto c = static_cast<unsigned char>(plain[i]);
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && i + 1 < plain.size() &&
               (static_cast<unsigned char>(plain[i + 1]) & 0xE0) == 0x80) {
      const auto low = static_cast<unsigned char>(plain[++i]);
      out += "\\u00";
      out += kHex[low >> 4];
      out += kHex[low & 0xF];
    } else if (c == 0xEF && plain.compare(i, 3, "\xEF\xBF\xBD") == 0) {
      out += "\\ufffd";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "load": the machine's verdict, its reasons and each reachable user's state; null when the
// scan did not read it.
Json LoadJson(const LoadReport& load) {
  if (!load.verdict) return nullptr;
  Json reasons = Json::array();
  for (const std::string& reason : load.reasons) reasons.push_back(Text(reason));
  Json users = Json::array();
  for (const UserLoad& user : load.users) {
    users.push_back(
        {{"sid", Text(user.sid)}, {"name", Text(user.name)}, {"state", UserStateText(user.state)}});
  }
  return {{"machine", VerdictText(*load.verdict)},
          {"reasons", std::move(reasons)},
          {"users", std::move(users)}};
}

// What --start-remote-registry found (null where the service could not be read), did, and
// whether it was put back, with the state it is left in.
Json ServiceJson(const ServiceStartReport& report) {
  const auto name = [&](const char* text) { return report.checked ? Json(text) : Json(nullptr); };
  return {{"state", name(ServiceStateName(report.state))},
          {"start_type", name(ServiceStartTypeName(report.startType))},
          {"start_type_changed", report.startTypeChanged},
          {"started", report.started},
          {"put_back", report.putBack},
          {"left_state", name(ServiceStateName(report.leftState))},
          {"left_start_type", name(ServiceStartTypeName(report.leftStartType))}};
}

// "browser": whether Internet Explorer and Edge's IE mode can run; only where the scan read it.
Json BrowserJson(const BrowserReport& browser) {
  Json reasons = Json::array();
  for (const std::string& reason : browser.reasons) reasons.push_back(Text(reason));
  return {{"internet_explorer", IeAvailabilityText(browser.internetExplorer)},
          {"edge_ie_mode", IeModeText(browser.edgeIeMode)},
          {"reasons", std::move(reasons)}};
}

// "module_file" (--modules): where the object's file was looked for, whether it was read, and
// what its bytes say; fields that do not apply are null.
Json ModuleFileJson(const ModuleFileRecord& file) {
  const auto text = [](const std::optional<std::string>& value) {
    return value ? Text(*value) : Json(nullptr);
  };
  const bool pe = file.facts && file.facts->isPe;
  std::string reason = file.reason;
  // A present file's reason is what its signature's state leaves unsaid (a catalog may vouch).
  if (reason.empty() && pe) reason = file.facts->signature.reason;
  Json version = nullptr;
  if (pe && file.facts->version) {
    const ModuleVersion& v = *file.facts->version;
    version = {{"file_version", text(v.fileVersion)},
               {"company", text(v.company)},
               {"description", text(v.description)},
               {"product", text(v.product)},
               {"original_filename", text(v.originalFilename)}};
  }
  Json signature = nullptr;
  if (pe) {
    const ModuleSignature& s = file.facts->signature;
    signature = {{"state", SignatureStateName(s.state)},
                 {"signer", text(s.signer)},
                 {"issuer", text(s.issuer)},
                 {"signed_at", s.signedAt ? Json(IsoTimeFromUnix(*s.signedAt)) : Json(nullptr)},
                 {"trusted", s.trusted ? Json(*s.trusted) : Json(nullptr)}};
  }
  return {{"path", file.path.empty() ? Json(nullptr) : Text(file.path)},
          {"state", FileStateName(file.state)},
          {"reason", reason.empty() ? Json(nullptr) : Text(reason)},
          {"size", file.size ? Json(*file.size) : Json(nullptr)},
          {"modified", file.modified ? Json(IsoTimeFromFiletime(*file.modified)) : Json(nullptr)},
          {"sha256", file.sha256 ? Json(*file.sha256) : Json(nullptr)},
          {"machine", pe ? Json(MachineName(file.facts->machine)) : Json(nullptr)},
          {"dll", pe ? Json(file.facts->dll) : Json(nullptr)},
          {"version", std::move(version)},
          {"signature", std::move(signature)}};
}

Json ObjectJson(const ObjectRecord& o) {
  Json object = {{"id", Text(o.id)},        {"risk", Text(o.risk)},
                 {"type", Text(o.type)},    {"file", Text(o.file)},
                 {"desc", Text(o.desc)},    {"link", Text(o.link)},
                 {"colour", ColourName(o)}, {"known", o.known},
                 {"view", ViewName(o)},     {"registered_name", Text(o.registeredName)},
                 {"module", Text(o.module)}};
  if (o.moduleFile) object["module_file"] = ModuleFileJson(*o.moduleFile);
  object["load"] = LoadJson(o.load);
  object["database"] = o.database.empty() ? Json(nullptr) : Text(o.database);
  return object;
}

// One target as json has it in "targets" and jsonl on a line of its own.
Json TargetJson(const TargetResult& result) {
  Json target = {{"target", Text(result.target.name)},
                 {"source", SourceName(result.target.kind)},
                 {"status", result.Scanned() ? "ok" : "error"},
                 {"error", result.Scanned() ? Json(nullptr) : Text(result.error)}};
  if (result.service) target["remote_registry_service"] = ServiceJson(*result.service);
  if (result.browser) target["browser"] = BrowserJson(*result.browser);
  Json objects = Json::array();
  for (const ObjectRecord& o : result.objects) objects.push_back(ObjectJson(o));
  target["objects"] = std::move(objects);
  return target;
}

}  // namespace

std::string ResultsJson(const std::vector<TargetResult>& results) {
  Json targets = Json::array();
  for (const TargetResult& result : results) targets.push_back(TargetJson(result));
  Json document = Json::object();
  document["targets"] = std::move(targets);
  return Serialized(document) + '\n';
}

std::string JsonLine(const TargetResult& result) { return Serialized(TargetJson(result)) + '\n'; }

std::string JsonStringLiteral(std::string_view text) { return Serialized(Text(text)); }

}  // namespace pw
