// Loading the object database and looking objects up in it.
#include "database/EmbeddedDatabase.h"
#include "scan/ObjectScanner.h"

namespace pw {

bool ObjectScanner::LoadDatabase() {
  std::string_view text = EmbeddedDatabaseText();
  return LoadDatabase(text.data(), text.size());
}

bool ObjectScanner::LoadDatabase(const char* text, std::size_t size) {
  if (text == nullptr) return false;
  m_database.SetDocument(std::string_view(text, size));
  return true;
}

bool ObjectScanner::LookupObject(const std::string& id, std::string& risk, std::string& type,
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
