#pragma once
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "database/DatabaseEntry.h"
#include "database/SiteDatabase.h"

namespace pw {

class Notifier;

// The object database in the built-in format (a <dataroot> of <BHO> entries), indexed by
// identifier. An identifier compares exactly, letter case included.
class ObjectDatabase {
 public:
  // The entries of text. An identifier listed twice keeps its first entry; the fields of an
  // entry are searched forward, each after the one found before it, as the entry lists them. A
  // text that is not well-formed or has no <dataroot> gives no entries. notifier hears when
  // the XML parser cannot be made at all; may be null.
  static std::shared_ptr<const ObjectDatabase> Read(std::string_view text, Notifier* notifier);

  // The entry of id, or null when the database does not know it.
  const DatabaseEntry* Find(const std::string& id) const;
  std::size_t Size() const { return m_entries.size(); }  // distinct identifiers

 private:
  std::unordered_map<std::string, DatabaseEntry> m_entries;
};

// A database that scanners on several threads share. It is read once, by the first of them to
// look an identifier up, so a remote scan's login goes out before the text is parsed.
using SharedObjectDatabase = std::shared_future<std::shared_ptr<const ObjectDatabase>>;
// The database of text (empty: the one built into the program), read at its first use; the text
// must live until then.
SharedObjectDatabase ShareDatabase(std::string_view text);
// A database already read.
SharedObjectDatabase ShareDatabase(std::shared_ptr<const ObjectDatabase> database);

// Where a lookup found an identifier: its entry and the name of the database that holds it
// (a site database's, or kBuiltInDatabaseName). No entry: no database knows it.
struct DatabaseMatch {
  const DatabaseEntry* entry = nullptr;
  std::string_view database;
  explicit operator bool() const { return entry != nullptr; }
};

// The databases objects are rated by: the site databases in their order, then the main one.
class DatabaseLookup {
 public:
  void SetMain(SharedObjectDatabase database) { m_main = std::move(database); }
  const SharedObjectDatabase& Main() const { return m_main; }
  void SetSiteDatabases(SiteDatabases databases) { m_sites = std::move(databases); }

  DatabaseMatch Find(const std::string& id) const;
  std::size_t MainEntries() const;  // distinct identifiers of the main database

 private:
  const ObjectDatabase* MainDatabase() const;  // null while none is set

  SharedObjectDatabase m_main;
  SiteDatabases m_sites;
};

}  // namespace pw
