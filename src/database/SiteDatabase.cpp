// Site databases: read, checked whole, and kept for lookups before the built-in entries.
#include "database/SiteDatabase.h"

#include <filesystem>
#include <optional>
#include <sstream>

#include "platform/WholeInput.h"
#include "xml/XmlDom.h"
#include "xml/XmlError.h"

namespace pw {
namespace {

// Field positions within an entry: the identifier, then kEntryFields.
std::optional<std::size_t> FieldPosition(std::string_view name) {
  // Position 0 is the identifier and kEntryFields[i] is position i + 1, so risk is 1 and link is
  // 5.
  if (name == "id") return 0;
  for (std::size_t i = 0; i < kEntryFields.size(); ++i) {
    if (name == kEntryFields[i]) return i + 1;
  }
  return std::nullopt;
}

bool IsBlank(std::string_view text) {
  // Also true for an empty text, since find_first_not_of then returns npos.
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// "line N: reason", or the reason alone where the DOM keeps no positions.
std::string At(std::size_t line, const std::string& reason) {
  // A line of 0 means no position is known, so only the reason is given.
  return (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + reason;
}

// The text of a field, which may hold nothing but text.
bool FieldText(dom::Node field, std::string* value) {
  // Joins every text child, so text split by a comment reads as one value; any child element makes
  // the field refused.
  value->clear();
  for (dom::Node part = dom::FirstChild(field); part; part = dom::NextSibling(part)) {
    switch (dom::KindOf(part)) {
      case dom::NodeKind::kText:
        *value += dom::Value(part);
        break;
      case dom::NodeKind::kElement:
        return false;
      case dom::NodeKind::kOther:  // a comment or processing instruction says nothing
        break;
    }
  }
  return true;
}

// Built by appending: GCC 12 at -O3 warns falsely about "literal" + std::string.
std::string Enclosed(char open, std::string_view text, char close) {
  std::string out(1, open);
  out.append(text);
  out += close;
  return out;
}
std::string Quoted(std::string_view text) { return Enclosed('"', text, '"'); }
std::string Tag(std::string_view name) { return Enclosed('<', name, '>'); }

// Names are UTF-8 text; on Windows a narrow name would be read in the system code page.
std::filesystem::path FilePath(const std::string& name) {
  // Building the path from a u8string makes it read the bytes as UTF-8 on every platform.
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

const DatabaseEntry* SiteDatabase::Find(const std::string& id) const {
  auto it = m_index.find(id);
  // m_index holds positions in m_entries, which keeps file order for AllEntries.
  return it == m_index.end() ? nullptr : &m_entries[it->second].second;
}

SiteDatabaseLoad MakeSiteDatabase(std::string name, SiteDatabase::Entries entries) {
  auto database = std::make_shared<SiteDatabase>();
  database->m_name = std::move(name);
  database->m_entries = std::move(entries);
  // The index is built while checking: the first empty or repeated identifier refuses the whole
  // database, and the partly built object is dropped.
  for (std::size_t i = 0; i < database->m_entries.size(); ++i) {
    const std::string& id = database->m_entries[i].first;
    if (id.empty()) return {nullptr, "an entry has an empty <id>"};
    if (!database->m_index.emplace(id, i).second) {
      return {nullptr, "the identifier " + Quoted(id) + " is listed twice"};
    }
  }
  return {std::move(database), {}};
}

namespace {

// Checks the document against the format from the top down and stops at the first problem, giving
// its line where the DOM knows one; the entries reach MakeSiteDatabase only when all of them pass.
SiteDatabaseLoad ParseSiteDocument(dom::Document& document, std::string_view text,
                                   std::string name) {
  auto at = [&document](dom::Node node, const std::string& reason) {
    return At(document.LineOf(node), reason);
  };
  dom::LoadFailure failure;
  if (!document.LoadBytes(text, &failure)) {
    return {nullptr, At(failure.line, "not well-formed XML: " + failure.reason)};
  }
  dom::Node root;
  // Comments and processing instructions at the top level are skipped, but any text node there,
  // even a blank one, is refused.
  for (dom::Node node = dom::FirstChild(document.AsNode()); node; node = dom::NextSibling(node)) {
    dom::NodeKind kind = dom::KindOf(node);
    if (kind == dom::NodeKind::kText) return {nullptr, at(node, "text outside <dataroot>")};
    if (kind != dom::NodeKind::kElement) continue;
    if (root) return {nullptr, at(node, "a second top-level element")};
    root = node;
  }
  // With no top-level element at all, root is null and the message names <> as the top-level
  // element.
  std::string rootName = root ? dom::NodeName(root) : std::string();
  if (rootName != "dataroot") {
    return {nullptr, at(root, "the top-level element is " + Tag(rootName) + ", not <dataroot>")};
  }

  SiteDatabase::Entries entries;
  // Holds the line of each identifier's first entry so the duplicate message can point to it;
  // MakeSiteDatabase checks again but has no lines.
  std::unordered_map<std::string, std::size_t> firstLine;
  for (dom::Node node = dom::FirstChild(root); node; node = dom::NextSibling(node)) {
    dom::NodeKind kind = dom::KindOf(node);
    if (kind != dom::NodeKind::kElement) {
      // Blank text between entries is indentation and is allowed.
      if (kind == dom::NodeKind::kOther || IsBlank(dom::Value(node))) continue;
      return {nullptr, at(node, "text outside an entry")};
    }
    std::string nodeName = dom::NodeName(node);
    if (nodeName != "BHO") {
      return {nullptr, at(node, Tag(nodeName) + " where an entry (<BHO>) belongs")};
    }
    std::string id;
    bool hasId = false;
    DatabaseEntry entry;
    // Field positions must rise strictly, which rules out both repeats and reordering. For
    // example, id(0), risk(1) and desc(4) pass, and a type(2) after them fails because 2 <= 4.
    std::optional<std::size_t> last;
    for (dom::Node field = dom::FirstChild(node); field; field = dom::NextSibling(field)) {
      dom::NodeKind fieldKind = dom::KindOf(field);
      if (fieldKind != dom::NodeKind::kElement) {
        if (fieldKind == dom::NodeKind::kOther || IsBlank(dom::Value(field))) continue;
        return {nullptr, at(field, "text outside the fields of an entry")};
      }
      std::string fieldName = dom::NodeName(field);
      std::optional<std::size_t> position = FieldPosition(fieldName);
      std::string label = Tag(fieldName);
      if (!position) {
        return {nullptr, at(field, "unknown field " + label +
                                       " (an entry has id, risk, type, file, desc, link)")};
      }
      if (last && *position <= *last) {
        return {nullptr, at(field, label + " repeated or out of order (an entry lists id, "
                                           "risk, type, file, desc, link in that order)")};
      }
      last = position;
      std::string value;
      if (!FieldText(field, &value)) return {nullptr, at(field, label + " holds more than text")};
      if (*position == 0) {
        // An identifier may not start or end with whitespace, and the one-character substrings
        // test just those ends. For example, " a" is refused while "a b" passes.
        if (value.empty() || IsBlank(value.substr(0, 1)) ||
            IsBlank(value.substr(value.size() - 1))) {
          return {nullptr, at(field, "an <id> must be the identifier alone, not " + Quoted(value))};
        }
        id = std::move(value);
        hasId = true;
      } else {
        // Only L, O and X are accepted here, although RatingForRisk would rate X, like any other
        // unknown code, as red.
        if (*position == 1 && value != "L" && value != "O" && value != "X") {
          return {nullptr, at(field, "<risk> must be L, O or X, not " + Quoted(value))};
        }
        // Positions 1 to 5 map back to field indexes 0 to 4 in kEntryFields order.
        entry.fields[*position - 1] = std::move(value);
        entry.present[*position - 1] = true;
      }
    }
    if (!hasId) return {nullptr, at(node, "an entry without <id>")};
    // present[0] is risk; the other fields may be absent and then stay empty.
    if (!entry.present[0]) return {nullptr, at(node, "an entry without <risk>")};
    std::size_t line = document.LineOf(node);
    auto [seen, added] = firstLine.emplace(id, line);
    if (!added) {
      // A line of 0 means the DOM had no position for it, so the hint is left out.
      std::string first =
          seen->second > 0 ? " (first on line " + std::to_string(seen->second) + ")" : "";
      return {nullptr, at(node, "the identifier " + Quoted(id) + " is listed twice" + first)};
    }
    entries.emplace_back(std::move(id), std::move(entry));
    // A DOM that counts its node handles would otherwise hold every node of the file.
    document.ReleaseNodesExcept({root, node});
  }
  return MakeSiteDatabase(std::move(name), std::move(entries));
}

}  // namespace

SiteDatabaseLoad ParseSiteDatabase(std::string_view text, std::string name) {
  std::unique_ptr<dom::Document> document;
  Result created = dom::Document::Create(&document);
  // Result is tested as a signed code, where a negative value means failure.
  if (static_cast<std::int32_t>(created) < 0) {
    return {nullptr, "no XML parser: " + FormatResultCode(created)};
  }
  // An XmlError thrown while parsing becomes a refusal carrying its message, so callers only ever
  // see a SiteDatabaseLoad.
  try {
    return ParseSiteDocument(*document, text, std::move(name));
  } catch (const XmlError& error) {
    return {nullptr, error.what()};
  }
}

SiteDatabaseLoad ReadSiteDatabase(const std::string& path) {
  std::string error;
  std::optional<std::string> text =
      ReadWholeFileText(path, "the database", &error, kMaxSiteDatabaseBytes);
  if (!text) return {nullptr, error};
  SiteDatabaseLoad load = ParseSiteDatabase(*text, path);
  // Only refusals from parsing get the path prefix; a read error from ReadWholeFileText is passed
  // on as it was given.
  if (!load.database) load.error = path + ": " + load.error;
  return load;
}

std::string UserSiteDatabasePath(const char* xdgConfigHome, const char* home) {
  std::string folder;
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of HOME. For example,
  // XDG_CONFIG_HOME=/cfg gives /cfg/plugwarden/site-database.xml; with it unset and HOME=/home/u
  // the result is /home/u/.config/plugwarden/site-database.xml.
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
    folder = xdgConfigHome;
  } else if (home != nullptr && home[0] != '\0') {
    folder = std::string(home) + "/.config";
  } else {
    return {};
  }
  // A slash is added only when the folder has no trailing one, so /cfg/ does not become /cfg//.
  if (folder.back() != '/') folder += '/';
  return folder + "plugwarden/" + kSiteDatabaseFileName;
}

std::string WindowsSiteDatabasePath(const std::string& appData) {
  if (appData.empty()) return {};
  std::string folder = appData;
  // Either separator counts as a trailing one; otherwise a backslash is added.
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + "Plugwarden\\" + kSiteDatabaseFileName;
}

SiteDatabaseLoad ReadSiteDatabaseIfPresent(const std::string& path) {
  std::error_code error;
  // A failing existence check sets error and returns false, so it counts as no file and gives no
  // error.
  if (path.empty() || !std::filesystem::exists(FilePath(path), error)) return {nullptr, {}};
  return ReadSiteDatabase(path);
}

}  // namespace pw
