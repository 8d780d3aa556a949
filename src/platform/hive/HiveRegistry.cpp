/*
 * Serves a registry backend from offline hive files through hivex. The machine hive sits below one
 * made-up child named SOFTWARE, and each user hive is a child of HKEY_USERS named after its path.
 * Every file is first copied into sealed anonymous memory, and hivex opens that copy through
 * /proc/self/fd. An opened key is an OpenedKey kept in a handle table; it shares its Hive, holds a
 * snapshot of its child node ids and records its own node. OpenKey walks a path one folded name at
 * a time through OpenChild, and each call on a Hive takes its mutex.
 */
#include "platform/hive/HiveRegistry.h"

#include <fcntl.h>
#include <hivex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Backends.h"
#include "platform/KeyNames.h"

namespace pw {
namespace {

// This is the single child name of the machine root; it is matched through FoldKeyName like any
// other name and leads to the hive's root node.
constexpr char kRootName[] = "SOFTWARE";

// Closes its descriptor on scope exit, so each early return in CopyToPrivateMemory and OpenFile
// releases what was opened; a negative descriptor is left alone.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  // All five fields must match. A file replaced or written to between the two fstat calls shows up
  // as changed, as far as these fields reveal it.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// hivex maps the file it opens; a file that another program cuts short under the mapping kills
// the process with SIGBUS. So the file is copied into sealed anonymous memory first and hivex
// maps that copy, which nothing else can change. A file that changes while it is copied is
// reported rather than read half old, half new.
Result CopyToPrivateMemory(const std::string& path, int* copy) {
  // O_NONBLOCK keeps open from waiting on a FIFO that was swapped in after OpenFile's stat; the
  // S_ISREG check below then refuses it.
  Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Get() < 0) return kPwHiveUnreadable;
  struct stat before {};
  if (fstat(file.Get(), &before) != 0 || !S_ISREG(before.st_mode)) return kPwHiveUnreadable;
  // MFD_ALLOW_SEALING is what lets the F_ADD_SEALS call at the end succeed.
  Fd memory(memfd_create("plugwarden-hive", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (memory.Get() < 0) return errno == ENOMEM ? kErrorNotEnoughMemory : kPwHiveUnreadable;
  // The size taken before copying is the yardstick: reading past it means the file grew, and
  // ending short of it means the file shrank.
  const auto size = static_cast<std::uint64_t>(before.st_size);
  std::vector<char> buffer(1 << 20);
  std::uint64_t copied = 0;
  while (true) {
    ssize_t got = read(file.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return kPwHiveUnreadable;
    if (got == 0) break;
    copied += static_cast<std::uint64_t>(got);
    if (copied > size) return kPwHiveChanged;  // it grew while we read
    // write may store fewer bytes than asked, so this loop runs until the whole chunk is in
    // memory.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(memory.Get(), buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      // ENOSPC from the memory file is reported as not enough memory; any other failure means the
      // file is unreadable.
      if (put <= 0) return errno == ENOSPC ? kErrorNotEnoughMemory : kPwHiveUnreadable;
      done += put;
    }
  }
  struct stat after {};
  if (copied != size || fstat(file.Get(), &after) != 0 || !SameFile(before, after)) {
    return kPwHiveChanged;
  }
  // After sealing, nobody can resize or write the copy, and F_SEAL_SEAL stops further seals from
  // being added.
  if (fcntl(memory.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
      0) {
    return kPwHiveUnreadable;
  }
  *copy = dup(memory.Get());
  return *copy >= 0 ? kErrorSuccess : kPwHiveUnreadable;
}

}  // namespace

// One opened hive file. hivex makes no promise about concurrent calls on one handle, so every
// call goes through the mutex.
class HiveRegistry::Hive {
 public:
  // Takes ownership of the hivex handle and closes it in the destructor, which is why copying is
  // deleted and a Hive is shared through shared_ptr.
  explicit Hive(hive_h* handle) : m_handle(handle) {}
  ~Hive() { hivex_close(m_handle); }
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  Result Root(std::size_t* root) {
    std::lock_guard lock(m_mutex);
    *root = hivex_root(m_handle);
    // A root of 0 means hivex found none; OpenFile turns this into kPwNotHive.
    return *root != 0 ? kErrorSuccess : kErrorRegistryCorrupt;
  }

  Result Children(std::size_t node, std::vector<std::size_t>* children) {
    std::lock_guard lock(m_mutex);
    errno = 0;
    hive_node_h* list = hivex_node_children(m_handle, node);
    // Because errno was cleared just before, ENOMEM can be told apart from a damaged node, which
    // covers every other failure.
    if (list == nullptr) return errno == ENOMEM ? kErrorNotEnoughMemory : kErrorRegistryCorrupt;
    children->clear();
    // hivex returns a malloc'd array ending in a 0 entry, so it is copied up to that entry and
    // then freed.
    for (hive_node_h* it = list; *it != 0; ++it) children->push_back(*it);
    std::free(list);
    return kErrorSuccess;
  }

  Result Name(std::size_t node, std::string* name) {
    std::lock_guard lock(m_mutex);
    errno = 0;
    char* text = hivex_node_name(m_handle, node);
    if (text == nullptr) return errno == ENOMEM ? kErrorNotEnoughMemory : kErrorRegistryCorrupt;
    name->assign(text);
    std::free(text);
    return kErrorSuccess;
  }

  Result Value(std::size_t node, const std::string& name, std::size_t maxBytes, RegValue* value) {
    std::lock_guard lock(m_mutex);
    errno = 0;
    // hivex compares value names without regard to case; "" is the default value.
    hive_value_h handle = hivex_node_get_value(m_handle, node, name.c_str());
    if (handle == 0) {
      // When hivex sets no error, or sets ENOENT, the value simply does not exist.
      if (errno == 0 || errno == ENOENT) return kErrorFileNotFound;
      return errno == ENOMEM ? kErrorNotEnoughMemory : kErrorRegistryCorrupt;
    }
    hive_type type{};
    std::size_t size = 0;
    if (hivex_value_type(m_handle, handle, &type, &size) != 0) return kErrorRegistryCorrupt;
    // A value over maxBytes is passed to AnswerValue with its type and size only, with no data and
    // a limit of 0, so its bytes are never fetched.
    if (size > maxBytes)
      return AnswerValue(static_cast<std::uint32_t>(type), nullptr, size, 0, value);
    errno = 0;
    char* data = hivex_value_value(m_handle, handle, &type, &size);
    if (data == nullptr) return errno == ENOMEM ? kErrorNotEnoughMemory : kErrorRegistryCorrupt;
    Result r = AnswerValue(static_cast<std::uint32_t>(type),
                           reinterpret_cast<const std::uint8_t*>(data), size, maxBytes, value);
    std::free(data);
    return r;
  }

 private:
  std::mutex m_mutex;
  hive_h* m_handle;
};

// Nothing is opened here; every ConnectRegistry or ConnectUsers call opens and copies its files
// afresh.
HiveRegistry::HiveRegistry(std::string hivePath, std::vector<std::string> userHives)
    : m_path(std::move(hivePath)), m_userHives(std::move(userHives)) {}
HiveRegistry::~HiveRegistry() = default;

Result HiveRegistry::ConnectRegistry(const std::u16string& /*machineName*/, RegKey* hklm) {
  std::shared_ptr<Hive> hive;
  // This single slot receives the hive's root node from OpenFile and becomes the machine root's
  // only child, SOFTWARE.
  auto children = std::make_shared<std::vector<std::size_t>>(1);
  if (Result r = OpenFile(m_path, &hive, &children->front()); r != kErrorSuccess) return r;
  *hklm = m_handles.Add(OpenedKey{nullptr, std::move(hive), std::move(children), true, 0});
  return kErrorSuccess;
}

Result HiveRegistry::ConnectUsers(const std::u16string& /*machineName*/, RegKey* hku) {
  if (m_userHives.empty()) return kErrorNotSupported;
  auto users = std::make_shared<std::vector<UserHive>>();
  for (const std::string& path : m_userHives) {
    UserHive user;
    // If any user hive fails to open, the whole call fails, and hives already opened are released
    // along with users.
    if (Result r = OpenFile(path, &user.hive, &user.root); r != kErrorSuccess) return r;
    // Backslashes become slashes because OpenKey splits paths at backslashes; a name such as "a\b"
    // could never be opened, while "a/b" can.
    user.name = path;
    for (char& c : user.name) {
      if (c == '\\') c = '/';
    }
    user.folded = FoldKeyName(Utf8ToUtf16(user.name));
    users->push_back(std::move(user));
  }
  *hku = m_handles.Add(OpenedKey{std::move(users), nullptr, nullptr, false, 0});
  return kErrorSuccess;
}

Result HiveRegistry::OpenFile(const std::string& path, std::shared_ptr<Hive>* opened,
                              std::size_t* root) {
  // A folder, pipe or device is turned away before anything is read.
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted here.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return kPwHiveUnreadable;
  int copyFd = -1;
  if (Result r = CopyToPrivateMemory(path, &copyFd); r != kErrorSuccess) return r;
  Fd copy(copyFd);
  errno = 0;
  // hivex opens the sealed copy through its /proc path, not the original file. Closing copy on
  // return does not affect what hivex opened.
  hive_h* handle = hivex_open(("/proc/self/fd/" + std::to_string(copy.Get())).c_str(), 0);
  if (handle == nullptr) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case EACCES:
      case EPERM:
      case EIO:
      case EISDIR:
      case ENOMEM:
      case EMFILE:
      case ENFILE:
        return kPwHiveUnreadable;
      default:  // the header or block layout is wrong: not a hive, or damaged
        return kPwNotHive;
    }
  }
  auto hive = std::make_shared<Hive>(handle);
  // A file that opens but yields no root node counts as not a hive.
  if (hive->Root(root) != kErrorSuccess) return kPwNotHive;
  *opened = std::move(hive);
  return kErrorSuccess;
}

Result HiveRegistry::ChildName(const OpenedKey& key, std::size_t index, std::string* name) {
  // The index is ignored here because the machine root's child list has size 1 and both callers
  // keep within it.
  if (key.machineRoot) {
    *name = kRootName;
    return kErrorSuccess;
  }
  std::string stored;
  if (Result r = key.hive->Name((*key.children)[index], &stored); r != kErrorSuccess) return r;
  // A name longer than the registry allows can only come from a damaged hive.
  if (Utf8ToUtf16(stored).size() > kMaxKeyNameUnits) return kErrorRegistryCorrupt;
  *name = std::move(stored);
  return kErrorSuccess;
}

Result HiveRegistry::EnumKey(RegKey key, std::uint32_t index, std::string* name) {
  // Find returns a copy of the record, whose shared_ptr members keep the hive and child list alive
  // until this call ends.
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  if (opened->users) {
    if (index >= opened->users->size()) return kErrorNoMoreItems;
    *name = (*opened->users)[index].name;
    return kErrorSuccess;
  }
  if (index >= opened->children->size()) return kErrorNoMoreItems;
  return ChildName(*opened, index, name);
}

Result HiveRegistry::OpenChild(const OpenedKey& key, std::u16string_view folded, OpenedKey* child) {
  if (key.users) {
    // Below HKEY_USERS each name leads into that user's own file, at its root.
    for (const UserHive& user : *key.users) {
      if (user.folded != folded) continue;
      auto children = std::make_shared<std::vector<std::size_t>>();
      // The child list is read once, when the key is opened; later EnumKey calls on this handle
      // see that snapshot.
      if (Result r = user.hive->Children(user.root, children.get()); r != kErrorSuccess) return r;
      *child = OpenedKey{nullptr, user.hive, std::move(children), false, user.root};
      return kErrorSuccess;
    }
    return kErrorFileNotFound;
  }
  // This is a linear search that reads and folds each child's name, so one path step costs up to
  // one hivex name call per child.
  for (std::size_t index = 0; index < key.children->size(); ++index) {
    std::string name;
    if (Result r = ChildName(key, index, &name); r != kErrorSuccess) return r;
    if (FoldKeyName(Utf8ToUtf16(name)) != folded) continue;
    auto children = std::make_shared<std::vector<std::size_t>>();
    if (Result r = key.hive->Children((*key.children)[index], children.get()); r != kErrorSuccess) {
      return r;
    }
    *child = OpenedKey{nullptr, key.hive, std::move(children), false, (*key.children)[index]};
    return kErrorSuccess;
  }
  return kErrorFileNotFound;
}

Result HiveRegistry::OpenKey(RegKey key, const std::string& subKey, std::uint32_t /*options*/,
                             std::uint32_t /*access*/, RegKey* result) {
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  // As RegOpenKeyEx: a path of several names is followed; an empty one opens the key again.
  OpenedKey current = *opened;
  // The whole path is folded once and then split at backslashes. "Microsoft\Windows" takes two
  // OpenChild steps, and an empty subKey skips the loop and gets a new handle to the same key.
  std::u16string path = FoldKeyName(Utf8ToUtf16(subKey));
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    // A leading or doubled backslash gives an empty name and is refused, while one trailing
    // backslash simply ends the loop.
    if (end == start) return kErrorBadPathName;
    OpenedKey child;
    Result r = OpenChild(current, std::u16string_view(path).substr(start, end - start), &child);
    if (r != kErrorSuccess) return r;
    current = std::move(child);
    start = end + 1;
  }
  *result = m_handles.Add(std::move(current));
  return kErrorSuccess;
}

Result HiveRegistry::QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                                RegValue* value) {
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  // Keys of our making hold no values.
  if (opened->machineRoot || opened->users) return kErrorFileNotFound;
  return opened->hive->Value(opened->node, name, maxBytes, value);
}

Result HiveRegistry::CloseKey(RegKey key) {
  // A Hive closes its hivex handle only when the last OpenedKey sharing it is gone.
  return m_handles.Remove(key) ? kErrorSuccess : kErrorInvalidHandle;
}

std::unique_ptr<RegistryService> CreateHiveRegistry(const std::string& hivePath,
                                                    const std::vector<std::string>& userHives) {
  return std::make_unique<HiveRegistry>(hivePath, userHives);
}

}  // namespace pw
