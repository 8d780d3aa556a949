// Site databases: read, checked whole, and kept for lookups before the built-in entries.
#include "database/SiteDatabase.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <sstream>

namespace pw {
namespace {

// Field positions within an entry: the identifier, then kEntryFields.
constexpr std::array<const char*, 6> kAllFields = {"id", "risk", "type", "file", "desc", "link"};

std::optional<std::size_t> FieldPosition(std::string_view name) {
  for (std::size_t i = 0; i < kAllFields.size(); ++i) {
    if (name == kAllFields[i]) return i;
  }
  return std::nullopt;
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

class Checker {
 public:
  explicit Checker(std::string_view text) : m_text(text) {}

  std::size_t LineAt(std::ptrdiff_t offset) const {
    if (offset < 0) return 0;
    std::size_t end = std::min(static_cast<std::size_t>(offset), m_text.size());
    std::size_t line = 1;
    for (std::size_t i = 0; i < end; ++i) {
      if (m_text[i] == '\n') ++line;
    }
    return line;
  }
  std::string At(const pugi::xml_node& node, const std::string& reason) const {
    std::size_t line = LineAt(node.offset_debug());
    return (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + reason;
  }

 private:
  std::string_view m_text;
};

// The text of a field, which may hold nothing but text.
bool FieldText(const pugi::xml_node& field, std::string* value) {
  value->clear();
  for (const pugi::xml_node& part : field.children()) {
    if (part.type() != pugi::node_pcdata && part.type() != pugi::node_cdata) return false;
    *value += part.value();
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

}  // namespace

const DatabaseEntry* SiteDatabase::Find(const std::string& id) const {
  auto it = m_index.find(id);
  return it == m_index.end() ? nullptr : &m_entries[it->second].second;
}

SiteDatabaseLoad MakeSiteDatabase(std::string name, SiteDatabase::Entries entries) {
  auto database = std::make_shared<SiteDatabase>();
  database->m_name = std::move(name);
  database->m_entries = std::move(entries);
  for (std::size_t i = 0; i < database->m_entries.size(); ++i) {
    const std::string& id = database->m_entries[i].first;
    if (id.empty()) return {nullptr, "an entry has an empty <id>"};
    if (!database->m_index.emplace(id, i).second) {
      return {nullptr, "the identifier " + Quoted(id) + " is listed twice"};
    }
  }
  return {std::move(database), {}};
}

SiteDatabaseLoad ParseSiteDatabase(std::string_view text, std::string name) {
  Checker checker(text);
  pugi::xml_document document;
  pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    return {nullptr, "line " + std::to_string(checker.LineAt(parsed.offset)) +
                         ": not well-formed XML: " + parsed.description()};
  }
  pugi::xml_node root;
  for (const pugi::xml_node& node : document.children()) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      return {nullptr, checker.At(node, "text outside <dataroot>")};
    }
    if (node.type() != pugi::node_element) continue;
    if (root) return {nullptr, checker.At(node, "a second top-level element")};
    root = node;
  }
  if (std::string_view(root.name()) != "dataroot") {
    return {nullptr,
            checker.At(root, "the top-level element is " + Tag(root.name()) + ", not <dataroot>")};
  }

  SiteDatabase::Entries entries;
  std::unordered_map<std::string, std::size_t> firstLine;
  for (const pugi::xml_node& node : root.children()) {
    if (node.type() != pugi::node_element) {
      if (IsBlank(node.value())) continue;
      return {nullptr, checker.At(node, "text outside an entry")};
    }
    if (std::string_view(node.name()) != "BHO") {
      return {nullptr, checker.At(node, Tag(node.name()) + " where an entry (<BHO>) belongs")};
    }
    std::string id;
    bool hasId = false;
    DatabaseEntry entry;
    std::optional<std::size_t> last;
    for (const pugi::xml_node& field : node.children()) {
      if (field.type() != pugi::node_element) {
        if (IsBlank(field.value())) continue;
        return {nullptr, checker.At(field, "text outside the fields of an entry")};
      }
      std::optional<std::size_t> position = FieldPosition(field.name());
      std::string label = Tag(field.name());
      if (!position) {
        return {nullptr, checker.At(field, "unknown field " + label +
                                               " (an entry has id, risk, type, file, desc, link)")};
      }
      if (last && *position <= *last) {
        return {nullptr, checker.At(field, label + " repeated or out of order (an entry lists id, "
                                                   "risk, type, file, desc, link in that order)")};
      }
      last = position;
      std::string value;
      if (!FieldText(field, &value)) {
        return {nullptr, checker.At(field, label + " holds more than text")};
      }
      if (*position == 0) {
        if (value.empty() || IsBlank(value.substr(0, 1)) ||
            IsBlank(value.substr(value.size() - 1))) {
          return {nullptr,
                  checker.At(field, "an <id> must be the identifier alone, not " + Quoted(value))};
        }
        id = std::move(value);
        hasId = true;
      } else {
        if (*position == 1 && value != "L" && value != "O" && value != "X") {
          return {nullptr, checker.At(field, "<risk> must be L, O or X, not " + Quoted(value))};
        }
        entry.fields[*position - 1] = std::move(value);
        entry.present[*position - 1] = true;
      }
    }
    if (!hasId) return {nullptr, checker.At(node, "an entry without <id>")};
    if (!entry.present[0]) return {nullptr, checker.At(node, "an entry without <risk>")};
    std::size_t line = checker.LineAt(node.offset_debug());
    auto [seen, added] = firstLine.emplace(id, line);
    if (!added) {
      return {nullptr,
              checker.At(node, "the identifier " + Quoted(id) + " is listed twice (first on line " +
                                   std::to_string(seen->second) + ")")};
    }
    entries.emplace_back(std::move(id), std::move(entry));
  }
  return MakeSiteDatabase(std::move(name), std::move(entries));
}

SiteDatabaseLoad ReadSiteDatabase(const std::string& path) {
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::string reason = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return {nullptr, "cannot read the database " + path + ": " + reason};
  }
  std::string text;
  char buffer[65536];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxSiteDatabaseBytes) {
      return {nullptr, "cannot read the database " + path + ": larger than " +
                           std::to_string(kMaxSiteDatabaseBytes >> 20) + " MiB"};
    }
  }
  if (file.bad()) return {nullptr, "cannot read the database " + path};
  SiteDatabaseLoad load = ParseSiteDatabase(text, path);
  if (!load.database) load.error = path + ": " + load.error;
  return load;
}

std::string UserSiteDatabasePath(const char* xdgConfigHome, const char* home) {
  std::string folder;
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
    folder = xdgConfigHome;
  } else if (home != nullptr && home[0] != '\0') {
    folder = std::string(home) + "/.config";
  } else {
    return {};
  }
  if (folder.back() != '/') folder += '/';
  return folder + "plugwarden/" + kSiteDatabaseFileName;
}

SiteDatabaseLoad ReadSiteDatabaseIfPresent(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::exists(path, error)) return {nullptr, {}};
  return ReadSiteDatabase(path);
}

}  // namespace pw
