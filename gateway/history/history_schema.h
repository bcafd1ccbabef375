#pragma once

// The history file's schema versions. Version 1 is the file of the first
// hosts, a history table and nothing else; each later version is reached
// from the one before by a forward migration.

struct sqlite3;

namespace xk83t_host {

constexpr int kHistorySchemaVersion = 3;

// The file's version: 0 for an empty file.
int history_schema_version(sqlite3* db);

// Brings the file to kHistorySchemaVersion in one transaction. Throws
// HistoryError for a file from a newer schema.
void migrate_history(sqlite3* db, const char* path);

}  // namespace xk83t_host
