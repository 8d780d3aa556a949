// Loading the object database and looking objects up in it.
#include "database/EmbeddedDatabase.h"
#include "scan/ObjectScanner.h"

namespace pw {

bool ObjectScanner::LoadDatabase() {
  std::string_view text = EmbeddedDatabaseText();
  return LoadDatabase(text.data(), text.size());
}

namespace {

constexpr const char* kFieldNames[] = {"risk", "type", "file", "desc", "link"};

// One pass over the entries with exactly the steps of the walking lookup, keeping the first
// entry of each identifier, so an indexed answer is the walk's answer.
std::shared_ptr<const DatabaseIndex> IndexOf(XmlNavigator& database) {
  auto index = std::make_shared<DatabaseIndex>();
  database.ResetPosition();
  if (!database.FindElement("dataroot")) return index;
  database.IntoElement();
  while (database.FindElement()) {
    database.IntoElement();
    if (database.FindElement("id")) {
      auto [it, inserted] = index->try_emplace(database.GetData());
      if (inserted) {
        for (std::size_t i = 0; i < 5; ++i) {
          if (database.FindElement(kFieldNames[i])) {
            it->second.fields[i] = database.GetData();
            it->second.present[i] = true;
          }
        }
      }
    }
    database.OutOfElement();
  }
  database.ResetPosition();
  return index;
}

}  // namespace

bool ObjectScanner::LoadDatabase(const char* text, std::size_t size) {
  if (text == nullptr) return false;
  m_database.SetDocument(std::string_view(text, size));
  m_index = IndexOf(m_database);
  return true;
}

std::shared_ptr<const DatabaseIndex> IndexDatabase(std::string_view text, Notifier& notifier) {
  if (text.empty()) text = EmbeddedDatabaseText();
  XmlNavigator database(&notifier);
  database.SetDocument(text);
  return IndexOf(database);
}

void ObjectScanner::UseDatabase(std::shared_ptr<const DatabaseIndex> database) {
  m_database.SetDocument("");
  m_index = std::move(database);
}

bool ObjectScanner::LookupObject(const std::string& id, std::string& risk, std::string& type,
                                 std::string& file, std::string& desc, std::string& link) {
  std::string* outputs[] = {&risk, &type, &file, &desc, &link};
  for (const auto& site : m_siteDatabases) {
    if (const DatabaseEntry* entry = site->Find(id)) {
      for (std::size_t i = 0; i < 5; ++i) {
        if (entry->present[i]) *outputs[i] = entry->fields[i];
      }
      return true;
    }
  }
  if (!m_index) return false;
  auto it = m_index->find(id);
  if (it == m_index->end()) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (it->second.present[i]) *outputs[i] = it->second.fields[i];
  }
  return true;
}

std::string ObjectScanner::LookupSource(const std::string& id) const {
  for (const auto& site : m_siteDatabases) {
    if (site->Find(id) != nullptr) return site->Name();
  }
  return m_index && m_index->count(id) != 0 ? kBuiltInDatabaseName : "";
}

bool ObjectScanner::LookupObjectByWalk(const std::string& id, std::string& risk, std::string& type,
                                       std::string& file, std::string& desc, std::string& link) {
  m_database.ResetPosition();
  if (!m_database.FindElement("dataroot")) return false;
  m_database.IntoElement();
  while (m_database.FindElement()) {
    m_database.IntoElement();
    if (m_database.FindElement("id") && m_database.GetData() == id) {
      // Each field is searched after the one found last, as the entry lists them.
      if (m_database.FindElement("risk")) risk = m_database.GetData();
      if (m_database.FindElement("type")) type = m_database.GetData();
      if (m_database.FindElement("file")) file = m_database.GetData();
      if (m_database.FindElement("desc")) desc = m_database.GetData();
      if (m_database.FindElement("link")) link = m_database.GetData();
      return true;
    }
    m_database.OutOfElement();
  }
  return false;
}

}  // namespace pw
