#pragma once
#include <cstddef>
#include <string_view>

namespace pw {

// The object database text carried inside the program: exactly the bytes of
// resources/bho-database.xml (the array has one extra zero that is not counted).
std::string_view EmbeddedDatabaseText();

}  // namespace pw
