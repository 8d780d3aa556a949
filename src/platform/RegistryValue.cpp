/*
 * Fills the answers of value queries and reads REG_SZ and REG_EXPAND_SZ values back as UTF-8.
 */
#include "platform/LittleEndian.h"
#include "platform/RegistryService.h"
#include "platform/TextEncoding.h"

namespace pw {

Result AnswerValue(std::uint32_t type, const std::uint8_t* bytes, std::size_t size,
                   std::size_t maxBytes, RegValue* value) {
  value->type = type;
  value->size = size;
  value->data.clear();
  // type and size are set even when the bytes do not fit. Example: a size of 10 with maxBytes 8
  // gives kErrorMoreData, with size 10 and empty data.
  if (size > maxBytes) return kErrorMoreData;
  value->data.assign(bytes, bytes + size);
  return kErrorSuccess;
}

bool RegistryValueText(const RegValue& value, std::string* text) {
  if (value.type != kRegSz && value.type != kRegExpandSz) return false;
  std::u16string units;
  units.reserve(value.data.size() / 2);
  ByteReader reader(value.data);
  // Reads two-byte units; a trailing odd byte is never read, because the loop stops when fewer
  // than two bytes remain.
  while (reader.Left() >= 2) {
    auto unit = static_cast<char16_t>(reader.U16());
    if (unit == 0) break;
    units.push_back(unit);
  }
  *text = Utf16ToUtf8(units);
  return true;
}

}  // namespace pw
