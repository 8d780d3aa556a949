/*
 * Views the externally defined database text by its stored size, not a terminating zero.
 */
#include "database/EmbeddedDatabase.h"

extern const char pw_database_text[];
extern const std::size_t pw_database_text_size;

namespace pw {

std::string_view EmbeddedDatabaseText() { return {pw_database_text, pw_database_text_size}; }

}  // namespace pw
