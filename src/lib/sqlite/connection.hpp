// Connection: owns one open sqlite3 handle and closes it when destroyed. Move-only; the owner
// decides who may use it: a connection opened without SQLite's own mutex must be used by one
// thread at a time.
#pragma once

#include <string_view>

#include "result.hpp"
#include "sqlite/db_error.hpp"

struct sqlite3;

namespace tavik::sqlite {

class Connection {
  public:
    // Opens `path` with sqlite3_open_v2 and `flags` (SQLITE_OPEN_*), default file-system layer.
    // A path holding a NUL character cannot reach SQLite and is refused.
    static Result<Connection, DbError> open(std::string_view path, int flags);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const { return db_; }

    Result<Ok, DbError> set_busy_timeout(int milliseconds);

    // Runs the first statement of `sql`: prepared, stepped once (a row it yields is ignored),
    // finalised.
    Result<Ok, DbError> execute(std::string_view sql);

    // Runs every statement of `sql` in turn by the rule of execute, outside any transaction of
    // its own; the first failure stops it, the statements before it staying applied.
    Result<Ok, DbError> execute_batch(std::string_view sql);

    // True while a transaction is open (the connection is not in autocommit mode).
    bool in_transaction() const;

    // The connection's last error, for a call that returned the result code `rc`.
    DbError error(int rc) const { return error_of(db_, rc); }
    static DbError error_of(sqlite3* db, int rc);

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    void close();

    sqlite3* db_ = nullptr;
};

}  // namespace tavik::sqlite
