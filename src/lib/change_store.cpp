/*
 * Prepares the relay's SQLite file and reads its usage figures. try_open_relay_db checks the path,
 * opens the connection with kRelayDbOpenFlags, sets the busy timeout, asks for WAL, then runs the
 * schema batch, which creates whatever tables, index and triggers are missing and rebuilds
 * space_usage and total_usage from changes. Each failure becomes a StartupError that names its
 * step. open_relay_db turns such an error into a fatal exit through startup_report. read_usage
 * runs kReadUsageSql on a connection that is already open and returns the five figures in column
 * order.
 */
#include "change_store.hpp"

#include <utility>

#include "fatal_error.hpp"
#include "sqlite/statement.hpp"
#include "sqlite3.h"
#include "utf8.hpp"

namespace tavik {
namespace {

// Ties the hexadecimal constant in the header to the SQLite flag names, so the build stops if the
// two ever disagree.
static_assert(kRelayDbOpenFlags ==
              (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));

// Every object is created only when missing: an existing one is kept as it is, whatever its
// definition. The usage rebuild runs before the triggers exist on a new file and writes no row
// of changes, so no trigger fires during it.
constexpr std::string_view kRelaySchema = R"sql(
CREATE TABLE IF NOT EXISTS changes (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    space TEXT NOT NULL,
    entity TEXT NOT NULL,
    key TEXT NOT NULL,
    payload TEXT,
    updated_at INTEGER NOT NULL,
    deleted INTEGER NOT NULL,
    device_id TEXT NOT NULL,
    UNIQUE (space, entity, key)
);
CREATE INDEX IF NOT EXISTS idx_changes_space_seq ON changes (space, seq);
-- Rebuilt once at startup, then maintained in the same transactions as
-- changes. Quota checks must not scan every stored payload per request.
CREATE TABLE IF NOT EXISTS space_usage (
    space TEXT PRIMARY KEY,
    rows INTEGER NOT NULL,
    bytes INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS total_usage (
    id INTEGER PRIMARY KEY CHECK(id = 1),
    spaces INTEGER NOT NULL,
    rows INTEGER NOT NULL,
    bytes INTEGER NOT NULL
);
DELETE FROM space_usage;
INSERT INTO space_usage SELECT space, COUNT(*),
    SUM(COALESCE(length(CAST(payload AS BLOB)), 0)) FROM changes GROUP BY space;
INSERT OR REPLACE INTO total_usage SELECT 1, COUNT(*),
    COALESCE(SUM(rows), 0), COALESCE(SUM(bytes), 0) FROM space_usage;
CREATE TRIGGER IF NOT EXISTS usage_insert AFTER INSERT ON changes BEGIN
    UPDATE total_usage SET spaces = spaces +
        (NOT EXISTS(SELECT 1 FROM space_usage WHERE space = NEW.space)),
        rows = rows + 1,
        bytes = bytes + COALESCE(length(CAST(NEW.payload AS BLOB)), 0) WHERE id = 1;
    INSERT INTO space_usage VALUES(NEW.space, 1,
        COALESCE(length(CAST(NEW.payload AS BLOB)), 0))
        ON CONFLICT(space) DO UPDATE SET rows = rows + 1, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER IF NOT EXISTS usage_delete AFTER DELETE ON changes BEGIN
    UPDATE space_usage SET rows = rows - 1,
        bytes = bytes - COALESCE(length(CAST(OLD.payload AS BLOB)), 0) WHERE space = OLD.space;
    UPDATE total_usage SET spaces = spaces -
        EXISTS(SELECT 1 FROM space_usage WHERE space = OLD.space AND rows = 0),
        rows = rows - 1,
        bytes = bytes - COALESCE(length(CAST(OLD.payload AS BLOB)), 0) WHERE id = 1;
    DELETE FROM space_usage WHERE space = OLD.space AND rows = 0;
END;
)sql";

// These texts become StartupError::message, which startup_report puts in front of the description.
constexpr std::string_view kOpenStep = "open relay db";
constexpr std::string_view kSchemaStep = "relay schema";

// The default argument captures the caller's location at each call, so the fatal report names the
// failing line in try_open_relay_db and not this helper.
Err<StartupError> failed(std::string_view step, std::string description,
                         std::source_location where = std::source_location::current()) {
    return Err{StartupError{std::string(step), std::move(description), where}};
}

}  // namespace

// The message is empty for the busy-timeout and journal-mode steps, which pass "" as their step,
// so their report is the description alone; a schema failure reads "relay schema: " followed by
// the description.
std::string startup_report(const StartupError& error) {
    if (error.message.empty())
        return error.description;
    return fatal_message(error.message, error.description);
}

Result<sqlite::Connection, StartupError> try_open_relay_db(std::string_view path) {
    // Checked before opening, since the path reaches SQLite as UTF-8 text.
    if (!is_valid_utf8(path))
        return failed(kOpenStep, "the path is not valid UTF-8");
    // An embedded NUL ends a C string early, so SQLite could see a shorter path than the one
    // given.
    if (path.find('\0') != std::string_view::npos) {
        return failed(kOpenStep, "the path holds a NUL character");
    }
    auto opened = sqlite::Connection::open(path, kRelayDbOpenFlags);
    if (!opened)
        return failed(kOpenStep, std::move(opened).error().description);
    sqlite::Connection connection = std::move(opened).value();

    // Waits up to kRelayDbBusyTimeoutMs (5000 ms) on a locked database instead of failing at once.
    if (auto r = connection.set_busy_timeout(kRelayDbBusyTimeoutMs); !r) {
        return failed("", std::move(r).error().description);
    }
    // The answer names the journal mode now in force; where SQLite cannot switch (an in-memory
    // database), start-up goes on in the mode it kept.
    if (auto r = connection.execute("PRAGMA journal_mode='WAL'"); !r) {
        return failed("", std::move(r).error().description);
    }
    // Runs on every start. It first replaces the usage figures with counts taken from changes, so
    // an existing file starts from sums that match its rows, and the triggers then keep them in
    // step.
    if (auto r = connection.execute_batch(kRelaySchema); !r) {
        return failed(kSchemaStep, std::move(r).error().description);
    }
    return connection;
}

sqlite::Connection open_relay_db(std::string_view path) {
    // The exit uses the error's own location, so the report points at the failing step rather than
    // at this call.
    auto opened = try_open_relay_db(path);
    if (!opened)
        exit_fatal(startup_report(opened.error()), opened.error().where);
    return std::move(opened).value();
}

Result<UsageSnapshot, sqlite::DbError> read_usage(sqlite::Connection& connection,
                                                  std::string_view space) {
    auto prepared = sqlite::Statement::prepare(connection, kReadUsageSql);
    if (!prepared)
        return Err{std::move(prepared).error()};
    sqlite::Statement& statement = prepared.value();
    if (auto r = statement.bind_text(1, space); !r)
        return Err{std::move(r).error()};
    auto stepped = statement.step();
    if (!stepped)
        return Err{std::move(stepped).error()};
    // A done step means total_usage has no row with id 1. This is reported as no_rows_error rather
    // than as zero figures.
    if (stepped.value() == sqlite::Step::done)
        return Err{sqlite::no_rows_error()};

    // Columns 0 to 4 in query order: the total spaces, rows and bytes, then the space's own rows
    // and bytes, which COALESCE makes 0 for a space without a row.
    std::int64_t figures[5];
    for (int i = 0; i < 5; ++i) {
        auto figure = statement.column_int64(i);
        if (!figure)
            return Err{std::move(figure).error()};
        figures[i] = figure.value();
    }
    return UsageSnapshot{figures[0], figures[1], figures[2], figures[3], figures[4]};
}

}  // namespace tavik
