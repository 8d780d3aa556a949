#include "platform/wine/WineRegistryFile.h"

#include <algorithm>

#include "platform/KeyNames.h"

namespace pw {
namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Turns the escaped key path that follows '[' back into UTF-16, up to the closing bracket.
// Wine escapes '\', '[' and ']' with a backslash, control characters as C or octal escapes,
// and every unit above 127 as \x with up to four hex digits. Raw bytes above 127 (a file
// edited by hand) are read as UTF-8. Returns false when the line ends before the bracket.
bool UnescapePath(std::string_view line, std::u16string* out) {
  out->clear();
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ']') return true;
    std::size_t plain = i;
    while (plain < line.size() && line[plain] != '\\' && line[plain] != ']' &&
           static_cast<unsigned char>(line[plain]) < 0x80) {
      ++plain;
    }
    if (plain > i) {
      out->append(line.begin() + static_cast<std::ptrdiff_t>(i),
                  line.begin() + static_cast<std::ptrdiff_t>(plain));
      i = plain;
      continue;
    }
    if (c != '\\' || (i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80)) {
      if (c == '\\') ++i;  // an escaped non-ASCII character stands for itself
      if (static_cast<unsigned char>(line[i]) < 0x80) {
        out->push_back(static_cast<char16_t>(line[i++]));
        continue;
      }
      std::size_t end = i;
      while (end < line.size() && static_cast<unsigned char>(line[end]) >= 0x80) ++end;
      *out += Utf8ToUtf16(line.substr(i, end - i));
      i = end;
      continue;
    }
    ++i;
    if (i == line.size()) return false;  // a backslash with nothing after it
    char escaped = line[i++];
    switch (escaped) {
      case 'a':
        out->push_back(u'\a');
        break;
      case 'b':
        out->push_back(u'\b');
        break;
      case 'e':
        out->push_back(0x1B);
        break;
      case 'f':
        out->push_back(u'\f');
        break;
      case 'n':
        out->push_back(u'\n');
        break;
      case 'r':
        out->push_back(u'\r');
        break;
      case 't':
        out->push_back(u'\t');
        break;
      case 'v':
        out->push_back(u'\v');
        break;
      case 'x': {
        unsigned value = 0;
        int digits = 0;
        while (digits < 4 && i < line.size() && HexDigit(line[i]) >= 0) {
          value = value * 16 + static_cast<unsigned>(HexDigit(line[i++]));
          ++digits;
        }
        out->push_back(digits == 0 ? u'x' : static_cast<char16_t>(value));
        break;
      }
      default:
        if (IsOctal(escaped)) {
          unsigned value = static_cast<unsigned>(escaped - '0');
          for (int digits = 1; digits < 3 && i < line.size() && IsOctal(line[i]); ++digits) {
            value = value * 8 + static_cast<unsigned>(line[i++] - '0');
          }
          out->push_back(static_cast<char16_t>(value));
        } else {
          out->push_back(static_cast<char16_t>(escaped));
        }
        break;
    }
  }
  return false;
}

// Splits an unescaped path at its separators; repeated separators count as one, as in Wine.
// Returns false for a name the registry could not hold (too long, or with a NUL in it).
bool SplitPath(std::u16string_view path, std::vector<std::u16string_view>* parts) {
  parts->clear();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      if (part.size() > kMaxKeyNameUnits || part.find(u'\0') != std::u16string_view::npos) {
        return false;
      }
      parts->push_back(part);
    }
    start = end + 1;
  }
  return true;
}

class TreeBuilder {
 public:
  TreeBuilder(WineKeyTree* tree, std::size_t expectedKeys) : m_tree(tree) {
    m_tree->keys.reserve(expectedKeys);
    m_hashes.reserve(expectedKeys);
    m_parents.reserve(expectedKeys);
    std::size_t slots = 64;
    while (slots < expectedKeys * 2) slots *= 2;
    m_slots.assign(slots, kEmpty);
    m_tree->keys.emplace_back();
    m_hashes.push_back(0);
    m_parents.push_back(0);
  }

  // Makes every key of the path that does not exist yet, parents first. Scratch buffers are
  // reused, so a key that already exists costs no allocation.
  void AddPath(const std::vector<std::u16string_view>& parts) {
    std::uint32_t parent = 0;
    bool onLastPath = true;  // Wine writes sections sorted: most share the previous prefix
    for (std::size_t depth = 0; depth < parts.size(); ++depth) {
      if (onLastPath && depth < m_lastPath.size() && parts[depth] == m_lastNames[depth]) {
        parent = m_lastPath[depth];  // spelled exactly as in the previous section
        continue;
      }
      m_folded.assign(parts[depth]);
      for (char16_t& unit : m_folded) unit = FoldKeyUnit(unit);
      if (onLastPath && depth < m_lastPath.size() &&
          m_tree->keys[m_lastPath[depth]].folded == m_folded) {
        parent = m_lastPath[depth];
        continue;
      }
      if (onLastPath) {
        m_lastPath.resize(depth);
        m_lastNames.resize(depth);
        onLastPath = false;
      }
      parent = Child(parent, parts[depth]);
      m_lastPath.push_back(parent);
      m_lastNames.emplace_back(parts[depth]);
    }
    if (onLastPath) {
      m_lastPath.resize(parts.size());
      m_lastNames.resize(parts.size());
    }
  }

  void Finish() {
    auto& keys = m_tree->keys;
    auto byName = [&keys](std::uint32_t a, std::uint32_t b) {
      return keys[a].folded < keys[b].folded;
    };
    for (WineKey& key : keys) {
      // Usually already in order, as Wine writes its sections sorted.
      if (std::is_sorted(key.children.begin(), key.children.end(), byName)) continue;
      std::sort(key.children.begin(), key.children.end(), byName);
    }
  }

 private:
  // The child of parent named as in m_folded, made if it is new. The index is an open-addressing
  // table of key numbers, so finding or adding a key allocates nothing but the key itself.
  std::uint32_t Child(std::uint32_t parent, std::u16string_view name) {
    std::uint64_t hash = Hash(parent, m_folded);
    std::size_t mask = m_slots.size() - 1;
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    for (; m_slots[slot] != kEmpty; slot = (slot + 1) & mask) {
      std::uint32_t candidate = m_slots[slot];
      if (m_hashes[candidate] == hash && m_parents[candidate] == parent &&
          m_tree->keys[candidate].folded == m_folded) {
        return candidate;
      }
    }
    auto index = static_cast<std::uint32_t>(m_tree->keys.size());
    WineKey key;
    key.name = Utf16ToUtf8(name);
    key.folded = m_folded;
    m_tree->keys.push_back(std::move(key));
    m_tree->keys[parent].children.push_back(index);
    m_hashes.push_back(hash);
    m_parents.push_back(parent);
    m_slots[slot] = index;
    if (m_tree->keys.size() * 2 > m_slots.size()) Grow();
    return index;
  }

  static std::uint64_t Hash(std::uint32_t parent, std::u16string_view folded) {
    std::uint64_t hash = 1469598103934665603ull ^ parent;  // FNV-1a
    for (char16_t unit : folded) hash = (hash ^ unit) * 1099511628211ull;
    return hash ^ (hash >> 29);
  }

  void Grow() {
    m_slots.assign(m_slots.size() * 2, kEmpty);
    std::size_t mask = m_slots.size() - 1;
    for (std::uint32_t index = 1; index < m_hashes.size(); ++index) {
      std::size_t slot = static_cast<std::size_t>(m_hashes[index]) & mask;
      while (m_slots[slot] != kEmpty) slot = (slot + 1) & mask;
      m_slots[slot] = index;
    }
  }

  static constexpr std::uint32_t kEmpty = 0;  // key 0, the top, is nobody's child

  WineKeyTree* m_tree;
  std::vector<std::uint32_t> m_slots;   // power-of-two table of key numbers, at most half full
  std::vector<std::uint64_t> m_hashes;  // per key: hash of its parent and folded name
  std::vector<std::uint32_t> m_parents;
  std::vector<std::uint32_t> m_lastPath;    // the keys of the previous section's path ...
  std::vector<std::u16string> m_lastNames;  // ... and their names as that section spelled them
  std::u16string m_folded;
};

}  // namespace

std::optional<std::uint32_t> WineKeyTree::FindChild(std::uint32_t parent,
                                                    std::u16string_view folded) const {
  const std::vector<std::uint32_t>& children = keys[parent].children;
  auto it = std::lower_bound(
      children.begin(), children.end(), folded,
      [this](std::uint32_t child, std::u16string_view name) { return keys[child].folded < name; });
  if (it == children.end() || keys[*it].folded != folded) return std::nullopt;
  return *it;
}

WineFileContents ParseWineRegistry(std::string_view bytes) {
  WineFileContents contents;
  std::size_t pos = 0;
  auto nextLine = [&bytes, &pos]() {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    return line;
  };

  std::string_view header = nextLine();
  if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
  if (header != kHeader) return contents;
  contents.status = WineFileStatus::kRead;

  // Real files hold a key per 150 bytes or so; the guess only saves regrowing.
  TreeBuilder builder(&contents.tree, std::min<std::size_t>(bytes.size() / 128, 1 << 20));
  std::u16string path;
  std::vector<std::u16string_view> parts;
  while (pos < bytes.size()) {
    std::string_view line = nextLine();
    std::size_t first = 0;
    while (first < line.size() && IsSpace(line[first])) ++first;
    // Values, comments, options and anything unrecognised carry no key names.
    if (first == line.size() || line[first] != '[') continue;
    if (!UnescapePath(line.substr(first + 1), &path)) {
      ++contents.skippedSections;
      continue;
    }
    // Names are handed out as UTF-8; a key must be found again by the name it was given.
    ReplaceLoneSurrogates(&path);
    if (!SplitPath(path, &parts)) {
      ++contents.skippedSections;
      continue;
    }
    builder.AddPath(parts);
  }
  builder.Finish();
  return contents;
}

}  // namespace pw
