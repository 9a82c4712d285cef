/*
 * Owns one SQLite database handle and turns SQLite's result codes into DbError values. open runs
 * sqlite3_open_v2 and then switches the handle to extended result codes, so later messages carry
 * the detailed code. The move operations leave the source null, so only one Connection closes the
 * handle. execute and execute_batch compile through Statement and step each statement once,
 * passing its errors back unchanged.
 */
#include "sqlite/connection.hpp"

#include <string>
#include <utility>

#include "sqlite/statement.hpp"
#include "sqlite3.h"

namespace tavik::sqlite {
namespace {

// SQLite's message with the extended result code, which tells e.g. which I/O step failed.
DbError describe(const char* message, int rc) {
    // A null message means there is no handle to ask, so the generic text for rc stands in.
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    // Example: message "no such table: t" with rc 1 gives "no such table: t (code 1)".
    text.append(" (code ").append(std::to_string(rc)).append(")");
    return DbError{std::move(text)};
}

}  // namespace

Result<Connection, DbError> Connection::open(std::string_view path, int flags) {
    // c_str() would end the path at the first NUL, so SQLite would open a different, shorter path.
    if (path.find('\0') != std::string_view::npos) {
        return Err{DbError{"path holds a NUL character"}};
    }
    const std::string text(path);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(text.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite hands back a handle carrying the message even when opening fails, except
        // when it could not allocate one.
        DbError error = db != nullptr ? describe(sqlite3_errmsg(db), sqlite3_extended_errcode(db))
                                      : describe(nullptr, rc);
        // The handle is closed on failure too; close_v2 of a null handle does nothing.
        sqlite3_close_v2(db);
        return Err{std::move(error)};
    }
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The handle held before is closed first; a self-move is skipped, since closing first
        // would lose the handle.
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

void Connection::close() {
    // close_v2 never leaves the handle half-closed: statements still open keep it alive until
    // they are finalised.
    if (db_ != nullptr)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

Result<Ok, DbError> Connection::set_busy_timeout(int milliseconds) {
    const int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK)
        return Err{error(rc)};
    return Ok{};
}

Result<Ok, DbError> Connection::execute(std::string_view sql) {
    auto statement = Statement::prepare(*this, sql);
    if (!statement)
        return Err{std::move(statement).error()};
    // A SELECT succeeds after its first row, and the statement is finalised when it leaves scope.
    auto stepped = statement.value().step();
    if (!stepped)
        return Err{std::move(stepped).error()};
    return Ok{};
}

Result<Ok, DbError> Connection::execute_batch(std::string_view sql) {
    for (;;) {
        // prepare_next shortens sql past each compiled statement, so the loop ends once only
        // blanks or comments are left; an empty text succeeds at once.
        auto next = Statement::prepare_next(*this, sql);
        if (!next)
            return Err{std::move(next).error()};
        if (!next.value())
            return Ok{};
        auto stepped = next.value()->step();
        if (!stepped)
            return Err{std::move(stepped).error()};
    }
}

bool Connection::in_transaction() const {
    return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

DbError Connection::error_of(sqlite3* db, int rc) {
    if (db == nullptr)
        return describe(nullptr, rc);
    return describe(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

}  // namespace tavik::sqlite
