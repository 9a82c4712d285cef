// Statement: one prepared statement on a Connection, finalised when destroyed. Parameters are
// bound by position (from 1), columns read by index (from 0) with their type checked. Move-only;
// use it on the thread that may use its connection, and destroy it before the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/db_error.hpp"

struct sqlite3_stmt;

namespace tavik::sqlite {

enum class Step { row, done };

class Statement {
  public:
    // Compiles the first statement of `sql`; text after it is not looked at.
    static Result<Statement, DbError> prepare(Connection& connection, std::string_view sql);

    // Compiles the first statement of `sql` and moves `sql` past it. Returns nothing when `sql`
    // holds no further statement (only blanks or comments).
    static Result<std::optional<Statement>, DbError> prepare_next(Connection& connection,
                                                                  std::string_view& sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Result<Ok, DbError> bind_int64(int index, std::int64_t value);
    Result<Ok, DbError> bind_text(int index, std::string_view value);  // the text is copied
    // Binds without a copy: the text must stay where it is until the statement is finalised.
    Result<Ok, DbError> bind_borrowed_text(int index, std::string_view value);
    Result<Ok, DbError> bind_null(int index);

    Result<Step, DbError> step();

    // Column reads of the current row. Each fails unless the stored value has the type asked
    // for: an integer for column_int64; text, valid UTF-8, for column_text; the same or NULL
    // (as nothing) for column_optional_text.
    Result<std::int64_t, DbError> column_int64(int index) const;
    Result<std::string, DbError> column_text(int index) const;
    Result<std::optional<std::string>, DbError> column_optional_text(int index) const;

  private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void finalize();
    Result<Ok, DbError> bind_result(int rc) const;
    Result<Ok, DbError> check_column(int index, int wanted_type, const char* wanted) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace tavik::sqlite
