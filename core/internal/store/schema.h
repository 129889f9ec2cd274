// The schema's history: migration n turns a database of version n-1 into
// version n. Version 13 is the schema every database ends at; columns added
// later come after the older ones of their table, so the physical order of
// columns is the order of this history.
#ifndef CORVANE_STORE_SCHEMA_H_
#define CORVANE_STORE_SCHEMA_H_

#include <string_view>

namespace corvane::store {

// The statements of migration n, 1 to kSchemaVersion, as one script.
std::string_view MigrationScript(int n);

}  // namespace corvane::store

#endif  // CORVANE_STORE_SCHEMA_H_
