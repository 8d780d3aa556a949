#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/DatabaseEntry.h"

namespace pw {

// Far beyond any list an organisation keeps by hand, small enough to read whole.
inline constexpr std::size_t kMaxSiteDatabaseBytes = 64u * 1024 * 1024;

class SiteDatabase;

struct SiteDatabaseLoad {
  std::shared_ptr<const SiteDatabase> database;  // null when refused
  std::string error;                             // why, with the line where it applies
};

// A database the site keeps beside the built-in one, in the same format. It is checked whole
// before any of it is used.
class SiteDatabase {
 public:
  using Entries = std::vector<std::pair<std::string, DatabaseEntry>>;

  const std::string& Name() const { return m_name; }  // the file as it was named
  const Entries& AllEntries() const { return m_entries; }
  const DatabaseEntry* Find(const std::string& id) const;

 private:
  friend SiteDatabaseLoad MakeSiteDatabase(std::string name, Entries entries);
  std::string m_name;
  Entries m_entries;  // in file order
  std::unordered_map<std::string, std::size_t> m_index;
};

using SiteDatabases = std::vector<std::shared_ptr<const SiteDatabase>>;

// The text of a site database: "line N: reason" when it is not well-formed XML or not in the
// format (a <dataroot> of <BHO> entries, each with a non-empty <id> and a <risk> of L, O or X,
// then any of <type>, <file>, <desc>, <link>, in that order, holding text only; an identifier
// at most once).
SiteDatabaseLoad ParseSiteDatabase(std::string_view text, std::string name);

// The file at path, named by path: "PATH: line N: reason", or why it could not be read.
SiteDatabaseLoad ReadSiteDatabase(const std::string& path);

// The window's site database: site-database.xml in the user's configuration folder,
// $XDG_CONFIG_HOME/plugwarden (an absolute XDG_CONFIG_HOME only), else ~/.config/plugwarden;
// "" when neither variable gives a folder.
inline constexpr char kSiteDatabaseFileName[] = "site-database.xml";
std::string UserSiteDatabasePath(const char* xdgConfigHome, const char* home);
// On Windows: Plugwarden\site-database.xml in the user's application-data folder (APPDATA, as
// UTF-8); "" without one.
std::string WindowsSiteDatabasePath(const std::string& appData);

// The site database at path when there is a file there; no database and no error when there
// is none.
SiteDatabaseLoad ReadSiteDatabaseIfPresent(const std::string& path);

// Entries already checked elsewhere (a scan process gets them from the program); refused when an
// identifier repeats or is empty.
SiteDatabaseLoad MakeSiteDatabase(std::string name, SiteDatabase::Entries entries);

}  // namespace pw
