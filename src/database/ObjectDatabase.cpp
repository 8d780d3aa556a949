/*
 * Reads the built-in database format into a map keyed by identifier, and answers lookups across
 * site databases and that main one. Read walks the XML with a forward-moving navigator.
 * ShareDatabase wraps either a deferred parse or an already-read database in a shared future.
 * DatabaseLookup searches every site database before the main one, so a site entry hides a
 * built-in entry with the same identifier.
 */
#include "database/ObjectDatabase.h"

#include "database/EmbeddedDatabase.h"
#include "xml/XmlNavigator.h"

namespace pw {

std::shared_ptr<const ObjectDatabase> ObjectDatabase::Read(std::string_view text,
                                                           Notifier* notifier) {
  auto database = std::make_shared<ObjectDatabase>();
  XmlNavigator navigator(notifier);
  navigator.SetDocument(text);
  // A text without <dataroot> gives an empty database rather than a failure.
  if (!navigator.FindElement("dataroot")) return database;
  navigator.IntoElement();
  while (navigator.FindElement()) {
    navigator.IntoElement();
    if (navigator.FindElement("id")) {
      // try_emplace leaves an existing entry untouched, so the first listing of an identifier wins
      // and the fields of any later listing are skipped whole.
      auto [it, inserted] = database->m_entries.try_emplace(navigator.GetData());
      if (inserted) {
        DatabaseEntry& entry = it->second;
        for (std::size_t i = 0; i < kEntryFieldCount; ++i) {
          if (navigator.FindElement(kEntryFields[i])) {
            entry.fields[i] = navigator.GetData();
            entry.present[i] = true;
          }
        }
      }
    }
    // Returns to the <dataroot> level so that the next FindElement moves on to the following
    // entry.
    navigator.OutOfElement();
  }
  return database;
}

const DatabaseEntry* ObjectDatabase::Find(const std::string& id) const {
  auto it = m_entries.find(id);
  return it == m_entries.end() ? nullptr : &it->second;
}

SharedObjectDatabase ShareDatabase(std::string_view text) {
  // A shared read has nobody to tell: the texts it is given are the program's own.
  return std::async(std::launch::deferred,
                    [text] {
                      // With std::launch::deferred this runs on the first thread that calls get()
                      // on any copy; later callers wait for that result and share it.
                      return ObjectDatabase::Read(text.empty() ? EmbeddedDatabaseText() : text,
                                                  nullptr);
                    })
      .share();
}

SharedObjectDatabase ShareDatabase(std::shared_ptr<const ObjectDatabase> database) {
  // A promise already satisfied gives a future whose get() returns at once, so callers treat both
  // forms the same way.
  std::promise<std::shared_ptr<const ObjectDatabase>> read;
  read.set_value(std::move(database));
  return read.get_future().share();
}

const ObjectDatabase* DatabaseLookup::MainDatabase() const {
  // valid() is false for a default-constructed future, that is, before SetMain; get() may start
  // the deferred parse on this thread.
  return m_main.valid() ? m_main.get().get() : nullptr;
}

DatabaseMatch DatabaseLookup::Find(const std::string& id) const {
  for (const auto& site : m_sites) {
    if (const DatabaseEntry* entry = site->Find(id)) return {entry, site->Name()};
  }
  const ObjectDatabase* main = MainDatabase();
  if (const DatabaseEntry* entry = main != nullptr ? main->Find(id) : nullptr) {
    return {entry, kBuiltInDatabaseName};
  }
  return {};
}

std::size_t DatabaseLookup::MainEntries() const {
  const ObjectDatabase* main = MainDatabase();
  return main != nullptr ? main->Size() : 0;
}

}  // namespace pw
