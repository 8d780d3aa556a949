#pragma once
#include <hivex.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Notifier.h"

namespace pw::test {

// A folder of its own for one test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pw-local-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(std::string_view name = {}) const {
    return name.empty() ? m_path.string() : (m_path / name).string();
  }

 private:
  std::filesystem::path m_path;
};

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A value to set in a hive built by BuildHive: its key (made as needed), name, type and bytes.
struct HiveValue {
  std::string key;
  std::string name;
  hive_type type;
  std::string bytes;
};

// A REG_SZ as the registry stores it: UTF-16LE with its zero unit (ASCII text only).
inline std::string Utf16Bytes(std::string_view text) {
  std::string bytes;
  for (char c : text) bytes += {c, '\0'};
  return bytes + std::string(2, '\0');
}

// Writes a hive whose root holds the given backslash-separated key paths (parents are made
// as needed), starting from the minimal hive of the test data, then sets the values.
inline void BuildHive(const std::string& path, std::vector<std::string> keyPaths,
                      const std::vector<HiveValue>& values = {}) {
  for (const HiveValue& value : values) keyPaths.push_back(value.key);
  std::filesystem::copy_file(PW_LOCAL_TEST_DATA "/minimal.hive", path,
                             std::filesystem::copy_options::overwrite_existing);
  hive_h* hive = hivex_open(path.c_str(), HIVEX_OPEN_WRITE);
  if (hive == nullptr) throw std::runtime_error("hivex_open failed");
  for (const std::string& keyPath : keyPaths) {
    hive_node_h node = hivex_root(hive);
    std::size_t start = 0;
    while (start <= keyPath.size()) {
      std::size_t end = keyPath.find('\\', start);
      if (end == std::string::npos) end = keyPath.size();
      std::string name = keyPath.substr(start, end - start);
      // hivex finds children without regard to case; a test that wants two spellings of
      // one name under a parent cannot have them, as in a real hive.
      hive_node_h child = hivex_node_get_child(hive, node, name.c_str());
      if (child == 0) child = hivex_node_add_child(hive, node, name.c_str());
      if (child == 0) throw std::runtime_error("hivex_node_add_child failed for " + name);
      node = child;
      start = end + 1;
    }
  }
  for (const HiveValue& value : values) {
    hive_node_h node = hivex_root(hive);
    std::size_t start = 0;
    while (start <= value.key.size() && node != 0) {
      std::size_t end = value.key.find('\\', start);
      if (end == std::string::npos) end = value.key.size();
      node = hivex_node_get_child(hive, node, value.key.substr(start, end - start).c_str());
      start = end + 1;
    }
    std::string bytes = value.bytes;
    hive_set_value set{const_cast<char*>(value.name.c_str()), value.type, bytes.size(),
                       bytes.data()};
    if (node == 0 || hivex_node_set_value(hive, node, &set, 0) != 0) {
      throw std::runtime_error("hivex_node_set_value failed for " + value.name);
    }
  }
  if (hivex_commit(hive, nullptr, 0) != 0) throw std::runtime_error("hivex_commit failed");
  hivex_close(hive);
}

class RecordingNotifier : public Notifier {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

inline constexpr char kBhoPath[] =
    "Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

}  // namespace pw::test
