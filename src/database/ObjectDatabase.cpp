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

// A shared index's parse has nobody to tell: the texts it is given are the program's own.
class SilentNotifier final : public Notifier {
 public:
  void ShowMessage(const std::string&) override {}
};

}  // namespace

bool ObjectScanner::LoadDatabase(const char* text, std::size_t size) {
  if (text == nullptr) return false;
  m_database.SetDocument(std::string_view(text, size));
  std::promise<std::shared_ptr<const DatabaseIndex>> built;
  built.set_value(IndexOf(m_database));
  m_index = built.get_future().share();
  return true;
}

SharedDatabaseIndex IndexDatabase(std::string_view text) {
  return std::async(std::launch::deferred,
                    [text] {
                      SilentNotifier notifier;
                      XmlNavigator database(&notifier);
                      database.SetDocument(text.empty() ? EmbeddedDatabaseText() : text);
                      return IndexOf(database);
                    })
      .share();
}

void ObjectScanner::UseDatabase(SharedDatabaseIndex database) {
  m_database.SetDocument("");
  m_index = std::move(database);
}

const DatabaseIndex* ObjectScanner::Index() const {
  return m_index.valid() ? m_index.get().get() : nullptr;
}

std::size_t ObjectScanner::DatabaseEntries() const {
  const DatabaseIndex* index = Index();
  return index != nullptr ? index->size() : 0;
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
  const DatabaseIndex* index = Index();
  if (index == nullptr) return false;
  auto it = index->find(id);
  if (it == index->end()) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (it->second.present[i]) *outputs[i] = it->second.fields[i];
  }
  return true;
}

std::string ObjectScanner::LookupSource(const std::string& id) const {
  for (const auto& site : m_siteDatabases) {
    if (site->Find(id) != nullptr) return site->Name();
  }
  const DatabaseIndex* index = Index();
  return index != nullptr && index->count(id) != 0 ? kBuiltInDatabaseName : "";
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
