/*
 * Wraps one sqlite3_stmt. prepare_next compiles the leading statement of a SQL text and moves the
 * text past it; prepare keeps only that first statement. The binders and step map SQLite result
 * codes to DbError through the connection handle kept in db_. Each column reader first checks the
 * index against the current row and the stored type, and text is checked as UTF-8 before it is
 * copied out.
 */
#include "sqlite/statement.hpp"

#include <climits>
#include <cstring>
#include <utility>

#include "sqlite3.h"
#include "utf8.hpp"

namespace tavik::sqlite {
namespace {

// SQLite binds a null pointer as NULL; an empty view may carry one and is still text.
const char* text_data(std::string_view value) {
    return value.data() == nullptr ? "" : value.data();
}

// Used only for error text; any type code other than the four listed, SQLITE_NULL included, reads
// as NULL.
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "an integer";
        case SQLITE_FLOAT:
            return "a real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_BLOB:
            return "a blob";
        default:
            return "NULL";
    }
}

// Stored texts are mostly ASCII (encrypted payloads travel as base64): pass over them eight
// bytes at a time and give the full check only what follows the first non-ASCII byte's word.
bool is_valid_utf8_text(std::string_view text) {
    std::size_t i = 0;
    // Each 8-byte word is tested for a set high bit. The loop stops at the first word holding one,
    // or before a tail shorter than 8 bytes. Example: 20 ASCII bytes pass two words (i = 16), and
    // the full check sees the last 4.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // memcpy reads the word without needing the data to be aligned.
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & 0x8080808080808080u) != 0)
            break;
    }
    // Every byte before i is ASCII, so no multi-byte sequence can begin before i, and checking
    // from i is enough.
    return is_valid_utf8(text.substr(i));
}

DbError column_error(sqlite3_stmt* stmt, int index, std::string_view what) {
    // The name may be null; it is then left out. A typical text is "column 2 (title): expected
    // text, found an integer".
    const char* name = sqlite3_column_name(stmt, index);
    std::string text = "column ";
    text.append(std::to_string(index));
    if (name != nullptr)
        text.append(" (").append(name).append(")");
    text.append(": ").append(what);
    return DbError{std::move(text)};
}

}  // namespace

Result<Statement, DbError> Statement::prepare(Connection& connection, std::string_view sql) {
    auto next = prepare_next(connection, sql);
    if (!next)
        return Err{std::move(next).error()};
    if (!next.value())
        return Err{DbError{"no SQL statement in the text"}};
    return std::move(*next.value());
}

Result<std::optional<Statement>, DbError> Statement::prepare_next(Connection& connection,
                                                                  std::string_view& sql) {
    sqlite3* db = connection.handle();
    // The length goes to SQLite as an int, so a text longer than INT_MAX is refused before the
    // cast could wrap.
    if (sql.size() > static_cast<std::size_t>(INT_MAX))
        return Err{DbError{"SQL text too long"}};
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Passing the byte count lets sql be a view without a terminator; tail points just past the
    // compiled statement inside sql.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        // Finalising a null statement does nothing, so this holds whether or not SQLite set one.
        sqlite3_finalize(stmt);
        return Err{connection.error(rc)};
    }
    // The consumed prefix is dropped even when nothing was compiled. Example: "SELECT 1; SELECT 2"
    // leaves " SELECT 2".
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    // SQLITE_OK with no statement means the text held only whitespace or comments.
    if (stmt == nullptr)
        return std::optional<Statement>();
    return std::optional<Statement>(Statement(db, stmt));
}

// db_ is shared and only stmt_ changes hands, so the moved-from Statement finalises nothing.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // Finalises the statement held before taking the other's.
        finalize();
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    finalize();
}

void Statement::finalize() {
    if (stmt_ != nullptr)
        sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

Result<Ok, DbError> Statement::bind_result(int rc) const {
    // The message comes from the connection handle, where SQLite records the last error.
    if (rc != SQLITE_OK)
        return Err{Connection::error_of(db_, rc)};
    return Ok{};
}

Result<Ok, DbError> Statement::bind_int64(int index, std::int64_t value) {
    return bind_result(sqlite3_bind_int64(stmt_, index, value));
}

Result<Ok, DbError> Statement::bind_text(int index, std::string_view value) {
    // text_data keeps an empty view from binding as NULL, and the explicit length means value
    // needs no terminator.
    return bind_result(sqlite3_bind_text64(stmt_, index, text_data(value), value.size(),
                                           SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<Ok, DbError> Statement::bind_borrowed_text(int index, std::string_view value) {
    return bind_result(sqlite3_bind_text64(stmt_, index, text_data(value), value.size(),
                                           SQLITE_STATIC, SQLITE_UTF8));
}

Result<Ok, DbError> Statement::bind_null(int index) {
    return bind_result(sqlite3_bind_null(stmt_, index));
}

Result<Step, DbError> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    // Any other code, such as SQLITE_BUSY, becomes the connection's error.
    if (rc == SQLITE_ROW)
        return Step::row;
    if (rc == SQLITE_DONE)
        return Step::done;
    return Err{Connection::error_of(db_, rc)};
}

Result<Ok, DbError> Statement::check_column(int index, int wanted_type, const char* wanted) const {
    // sqlite3_data_count is zero unless the last step yielded a row, so every read before a step
    // or after Step::done fails here.
    if (index < 0 || index >= sqlite3_data_count(stmt_)) {
        return Err{DbError{"column " + std::to_string(index) + ": no such column in the row"}};
    }
    const int type = sqlite3_column_type(stmt_, index);
    // There is no conversion: an integer column asked for as text fails instead of being rendered.
    if (type != wanted_type) {
        return Err{column_error(stmt_, index,
                                std::string("expected ") + wanted + ", found " + type_name(type))};
    }
    return Ok{};
}

Result<std::int64_t, DbError> Statement::column_int64(int index) const {
    auto checked = check_column(index, SQLITE_INTEGER, "an integer");
    if (!checked)
        return Err{std::move(checked).error()};
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::string, DbError> Statement::column_text(int index) const {
    auto checked = check_column(index, SQLITE_TEXT, "text");
    if (!checked)
        return Err{std::move(checked).error()};
    // Text is fetched before its size, so the byte count refers to the UTF-8 form just produced.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    // A null pointer is read as empty text unless the connection records an out-of-memory error.
    if (bytes == nullptr) {
        if (sqlite3_errcode(db_) == SQLITE_NOMEM)
            return Err{Connection::error_of(db_, SQLITE_NOMEM)};
        return std::string();
    }
    // The view keeps any NUL bytes inside the value.
    const std::string_view text(bytes, static_cast<std::size_t>(size));
    if (!is_valid_utf8_text(text)) {
        return Err{column_error(stmt_, index, "text is not valid UTF-8")};
    }
    return std::string(text);
}

Result<std::optional<std::string>, DbError> Statement::column_optional_text(int index) const {
    // NULL is answered here because column_text would reject it as a type mismatch; an
    // out-of-range index falls through for column_text to report.
    if (index >= 0 && index < sqlite3_data_count(stmt_) &&
        sqlite3_column_type(stmt_, index) == SQLITE_NULL) {
        return std::optional<std::string>();
    }
    auto text = column_text(index);
    if (!text)
        return Err{std::move(text).error()};
    return std::optional<std::string>(std::move(text).value());
}

}  // namespace tavik::sqlite
