#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace pw {

// How results name the database carried inside the program.
inline constexpr char kBuiltInDatabaseName[] = "built-in";

// The fields an entry gives a lookup, in the order entries list them.
inline constexpr std::size_t kEntryFieldCount = 5;
inline constexpr std::array<const char*, kEntryFieldCount> kEntryFields = {"risk", "type", "file",
                                                                           "desc", "link"};
enum EntryField : std::size_t { kRisk, kType, kFile, kDesc, kLink };

// One entry of a database: its fields (kEntryFields order) and which of them it has; a field it
// lacks is empty.
struct DatabaseEntry {
  std::array<std::string, kEntryFieldCount> fields;
  std::array<bool, kEntryFieldCount> present{};

  const std::string& Field(EntryField field) const { return fields[field]; }
};

// What a risk code says of an object, compared exactly: "L" a known ordinary product, "O" of
// doubtful value, anything else (an unknown object's empty code among them) unwanted.
enum class Rating { Green, Yellow, Red };
Rating RatingForRisk(std::string_view risk);

}  // namespace pw
