// The change store: the one SQLite file of the relay (change log, usage tables, triggers),
// open_relay_db which prepares it at start-up, and read_usage for the quota test.
// open_relay_db runs on the main thread before serving; read_usage runs with RelayDb's mutex
// held inside the caller's transaction. The caller owns every connection returned here.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "result.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/db_error.hpp"

namespace tavik {

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX: the one
// connection has no mutex of its own; RelayDb's mutex guards it.
inline constexpr int kRelayDbOpenFlags = 0x8046;
inline constexpr int kRelayDbBusyTimeoutMs = 5000;

struct UsageSnapshot {
    std::int64_t total_spaces;
    std::int64_t total_rows;
    std::int64_t total_bytes;  // payload bytes
    std::int64_t space_rows;   // 0 when the space holds no row
    std::int64_t space_bytes;  // 0 when the space holds no row

    friend bool operator==(const UsageSnapshot&, const UsageSnapshot&) = default;
};

// Why the database could not be prepared: the failed step's message ("open relay db",
// "relay schema", or empty for the steps that have none), the underlying description, and
// the step's place in the source, which the fatal report names.
struct StartupError {
    std::string message;
    std::string description;
    std::source_location where;
};

// The text of the fatal report for `error`: "{message}: {description}", or the description
// alone when the step has no message.
std::string startup_report(const StartupError& error);

// Opens the database at `path` (UTF-8; a path that begins with file: is an SQLite URI), sets
// the busy timeout and WAL, and runs the schema batch, which rebuilds the usage tables.
Result<sqlite::Connection, StartupError> try_open_relay_db(std::string_view path);

// As try_open_relay_db, but a failure is a fatal start-up error: the report goes to standard
// error and the process exits with status 101. Main thread only.
sqlite::Connection open_relay_db(std::string_view path);

// The usage reading: the totals, then the space's own figures (0 when it has no row). Its one
// parameter ?1 is the space, used twice.
inline constexpr std::string_view kReadUsageSql =
    "SELECT spaces, rows, bytes,\n"
    "        COALESCE((SELECT rows FROM space_usage WHERE space = ?1), 0),\n"
    "        COALESCE((SELECT bytes FROM space_usage WHERE space = ?1), 0)\n"
    "        FROM total_usage WHERE id = 1";

// The five usage figures, as the caller's transaction sees them.
Result<UsageSnapshot, sqlite::DbError> read_usage(sqlite::Connection& connection,
                                                  std::string_view space);

}  // namespace tavik
