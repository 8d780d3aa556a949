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
}

bool ObjectScanner::LoadDatabase(const char* text, std::size_t size) {
  if (text == nullptr) return false;
  m_pendingDatabase.assign(text, size);
  m_databasePending = true;
  return true;
}

void ObjectScanner::ParsePendingDatabase() const {
  if (!m_databasePending) return;
  m_databasePending = false;
  m_database.SetDocument(m_pendingDatabase);
  std::string().swap(m_pendingDatabase);
  BuildIndex();
}

std::size_t ObjectScanner::DatabaseEntries() const {
  ParsePendingDatabase();
  return m_index.size();
}

// One pass over the entries with exactly the steps of the walking lookup, keeping the first
// entry of each identifier, so an indexed answer is the walk's answer.
void ObjectScanner::BuildIndex() const {
  m_index.clear();
  m_database.ResetPosition();
  if (!m_database.FindElement("dataroot")) return;
  m_database.IntoElement();
  while (m_database.FindElement()) {
    m_database.IntoElement();
    if (m_database.FindElement("id")) {
      auto [it, inserted] = m_index.try_emplace(m_database.GetData());
      if (inserted) {
        for (std::size_t i = 0; i < 5; ++i) {
          if (m_database.FindElement(kFieldNames[i])) {
            it->second.fields[i] = m_database.GetData();
            it->second.present[i] = true;
          }
        }
      }
    }
    m_database.OutOfElement();
  }
  m_database.ResetPosition();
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
  ParsePendingDatabase();
  auto it = m_index.find(id);
  if (it == m_index.end()) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (it->second.present[i]) *outputs[i] = it->second.fields[i];
  }
  return true;
}

std::string ObjectScanner::LookupSource(const std::string& id) const {
  for (const auto& site : m_siteDatabases) {
    if (site->Find(id) != nullptr) return site->Name();
  }
  ParsePendingDatabase();
  return m_index.count(id) != 0 ? kBuiltInDatabaseName : "";
}

bool ObjectScanner::LookupObjectByWalk(const std::string& id, std::string& risk, std::string& type,
                                       std::string& file, std::string& desc, std::string& link) {
  ParsePendingDatabase();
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
