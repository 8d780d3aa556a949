#include "platform/wine/WineRegistryFile.h"

#include <algorithm>
#include <limits>

#include "platform/KeyNames.h"
#include "platform/LittleEndian.h"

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

// Turns escaped text back into UTF-16, up to the unescaped terminator (']' after a key path,
// '"' after a value name or string), whose index goes to *stop. Wine escapes '\\', '[', ']'
// and '"' with a backslash, control characters as C or octal escapes, and every unit above 127
// as \x with up to four hex digits. Raw bytes above 127 (a file edited by hand) are read as
// UTF-8. Returns false when the line ends before the terminator.
bool Unescape(std::string_view line, char terminator, std::u16string* out, std::size_t* stop) {
  out->clear();
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == terminator) {
      *stop = i;
      return true;
    }
    std::size_t plain = i;
    while (plain < line.size() && line[plain] != '\\' && line[plain] != terminator &&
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

bool UnescapePath(std::string_view line, std::u16string* out) {
  std::size_t end = 0;
  return Unescape(line, ']', out, &end);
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

  // Makes every key of the path that does not exist yet, parents first, and returns the last.
  // Scratch buffers are reused, so a key that already exists costs no allocation.
  std::uint32_t AddPath(const std::vector<std::u16string_view>& parts) {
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
    return parent;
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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::size_t SkipBlanks(std::string_view text, std::size_t i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// A hex number of one to eight digits at text[i]; *i moves past it.
bool ReadHexNumber(std::string_view text, std::size_t* i, std::uint32_t* number) {
  std::uint32_t value = 0;
  int digits = 0;
  while (*i < text.size() && HexDigit(text[*i]) >= 0) {
    if (++digits > 8) return false;
    value = value * 16 + static_cast<std::uint32_t>(HexDigit(text[(*i)++]));
  }
  *number = value;
  return digits > 0;
}

// The bytes of "aa,bb,..." from bytes[pos] on, following lines that end in a backslash.
bool ReadHexBytes(std::string_view bytes, std::size_t pos, std::vector<std::uint8_t>* out) {
  out->clear();
  for (;;) {
    pos = SkipBlanks(bytes, pos);
    if (pos >= bytes.size() || bytes[pos] == '\n') return true;
    if (bytes[pos] == '\\') {
      pos = SkipBlanks(bytes, pos + 1);
      if (pos < bytes.size() && bytes[pos] != '\n') return false;
      ++pos;  // the data goes on at the next line
      continue;
    }
    int high = HexDigit(bytes[pos]);
    int low = pos + 1 < bytes.size() ? HexDigit(bytes[pos + 1]) : -1;
    if (high < 0) return false;
    if (low < 0) {
      out->push_back(static_cast<std::uint8_t>(high));
      ++pos;
    } else {
      out->push_back(static_cast<std::uint8_t>(high * 16 + low));
      pos += 2;
    }
    pos = SkipBlanks(bytes, pos);
    if (pos < bytes.size() && bytes[pos] == ',') {
      ++pos;
    } else if (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != '\\') {
      return false;
    }
  }
}

// A quoted string at text[i]: its units and the terminating zero, as little-endian bytes.
bool ReadQuoted(std::string_view text, std::size_t i, std::vector<std::uint8_t>* out) {
  if (i >= text.size() || text[i] != '"') return false;
  std::u16string units;
  std::size_t end = 0;
  if (!Unescape(text.substr(i + 1), '"', &units, &end)) return false;
  if (SkipBlanks(text, i + 1 + end + 1) != text.size()) return false;
  units.push_back(0);
  out->clear();
  out->reserve(units.size() * 2);
  for (char16_t unit : units) {
    out->push_back(static_cast<std::uint8_t>(unit));
    out->push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return true;
}

// The data after "name=": text is the rest of its line, which starts at bytes[at].
bool ReadValueData(std::string_view bytes, std::size_t at, std::string_view text,
                   WineValue* value) {
  std::size_t i = 0;
  if (text.substr(0, 1) == "\"") {
    value->type = 1;  // REG_SZ
    return ReadQuoted(text, 0, &value->data);
  }
  if (text.substr(0, 4) == "str(") {
    i = 4;
    if (!ReadHexNumber(text, &i, &value->type) || text.substr(i, 2) != "):") return false;
    return ReadQuoted(text, i + 2, &value->data);
  }
  if (text.substr(0, 6) == "dword:") {
    i = 6;
    std::uint32_t number = 0;
    if (!ReadHexNumber(text, &i, &number) || SkipBlanks(text, i) != text.size()) return false;
    value->type = 4;  // REG_DWORD
    value->data.clear();
    for (int shift = 0; shift < 32; shift += 8) {
      value->data.push_back(static_cast<std::uint8_t>(number >> shift));
    }
    return true;
  }
  if (text.substr(0, 4) == "hex:") {
    value->type = 3;  // REG_BINARY
    return ReadHexBytes(bytes, at + 4, &value->data);
  }
  if (text.substr(0, 4) == "hex(") {
    i = 4;
    if (!ReadHexNumber(text, &i, &value->type) || text.substr(i, 2) != "):") return false;
    return ReadHexBytes(bytes, at + i + 2, &value->data);
  }
  return false;
}

}  // namespace

bool FindWineValue(std::string_view bytes, std::uint32_t valuesAt, std::u16string_view foldedName,
                   WineValue* value) {
  if (valuesAt == 0 || valuesAt > bytes.size()) return false;
  bool found = false;
  std::u16string name;
  std::size_t pos = valuesAt;
  while (pos < bytes.size()) {
    std::size_t lineEnd = bytes.find('\n', pos);
    if (lineEnd == std::string_view::npos) lineEnd = bytes.size();
    const std::size_t lineStart = pos;
    std::string_view line = bytes.substr(pos, lineEnd - pos);
    pos = lineEnd + 1;
    std::size_t i = SkipBlanks(line, 0);
    if (i == line.size()) continue;
    if (line[i] == '[') break;  // the next key's section
    if (line[i] == '@') {
      name.clear();
      ++i;
    } else if (line[i] == '"') {
      std::size_t end = 0;
      if (!Unescape(line.substr(i + 1), '"', &name, &end)) continue;
      i += end + 2;
      ReplaceLoneSurrogates(&name);
    } else {
      continue;  // a comment, an option, or the continuation of hex data
    }
    i = SkipBlanks(line, i);
    if (i == line.size() || line[i] != '=') continue;
    i = SkipBlanks(line, i + 1);
    if (FoldKeyName(name) != foldedName) continue;
    WineValue parsed;
    std::string_view data = line.substr(i);
    while (!data.empty() && IsBlank(data.back())) data.remove_suffix(1);
    if (ReadValueData(bytes, lineStart + i, data, &parsed)) {
      *value = std::move(parsed);
      found = true;
    }
  }
  return found;
}

std::u16string WineLinkTarget(std::string_view bytes, std::uint32_t valuesAt) {
  if (valuesAt == 0 || valuesAt > bytes.size()) return {};
  bool link = false;
  for (std::size_t pos = valuesAt; pos < bytes.size() && !link;) {
    std::size_t lineEnd = bytes.find('\n', pos);
    if (lineEnd == std::string_view::npos) lineEnd = bytes.size();
    std::string_view line = bytes.substr(pos, lineEnd - pos);
    pos = lineEnd + 1;
    std::size_t i = SkipBlanks(line, 0);
    // Wine writes a key's options before its values.
    if (i < line.size() && (line[i] == '[' || line[i] == '@' || line[i] == '"')) break;
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    link = line.substr(i) == "#link";
  }
  WineValue target;
  if (!link || !FindWineValue(bytes, valuesAt, u"symboliclinkvalue", &target) ||
      target.type != 6) {  // REG_LINK
    return {};
  }
  std::u16string path;
  for (ByteReader reader(target.data); reader.Left() >= 2;) {
    path.push_back(static_cast<char16_t>(reader.U16()));
  }
  while (!path.empty() && path.back() == 0) path.pop_back();
  constexpr std::u16string_view kMachine = u"\\registry\\machine\\";
  if (path.size() <= kMachine.size() ||
      FoldKeyName(std::u16string_view(path).substr(0, kMachine.size())) != kMachine) {
    return {};
  }
  return path.substr(kMachine.size());
}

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
    // Values (read on demand), comments, options and anything unrecognised carry no key names.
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
    std::uint32_t key = builder.AddPath(parts);
    // Values follow their section's line; a key given twice keeps its last section.
    if (pos <= bytes.size() && pos <= std::numeric_limits<std::uint32_t>::max()) {
      contents.tree.keys[key].valuesAt = static_cast<std::uint32_t>(pos);
    }
  }
  builder.Finish();
  return contents;
}

}  // namespace pw
