/*
 * Exercises the SQLite wrapper against real database files: opening connections, preparing
 * statements, binding and reading values, running single statements and batches, and the
 * transaction guard. Each test opens a fresh file in its own temporary directory through open_db.
 * Failures are checked by their exact description, which is SQLite's message followed by the
 * extended result code in parentheses. Column reads must refuse values of another storage class
 * and text that is not valid UTF-8. Transaction tests check in_transaction and row counts after
 * the guard goes out of scope.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "sqlite3.h"
#include "test_support.hpp"

namespace tavik::sqlite {
namespace {

using test::exec;
using test::query_int;
using test::TempDir;

// Read-write, created if missing, and opened without SQLite's per-connection mutex, so a
// connection must be used by one thread at a time.
constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

class SqliteTest : public ::testing::Test {
  protected:
    // A failed open is reported through EXPECT with its description before the value is moved out.
    Connection open_db() {
        auto opened = Connection::open(dir.file("test.db"), kFlags);
        EXPECT_TRUE(opened.ok()) << opened.error().description;
        return std::move(opened).value();
    }

    TempDir dir;
};

TEST_F(SqliteTest, OpenFailureCarriesSqliteMessageAndCode) {
    // The parent directory does not exist, so SQLite cannot create the file; 14 is
    // SQLITE_CANTOPEN.
    auto opened = Connection::open(dir.file("missing/test.db"), kFlags);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().description, "unable to open database file (code 14)");
}

TEST_F(SqliteTest, PathWithNulIsRefusedBeforeSqlite) {
    // If the path were handed on as a C string, the embedded NUL would cut it to a file named a;
    // no such file may appear.
    const std::string path = dir.file("a") + std::string("\0b", 2);
    auto opened = Connection::open(path, kFlags);
    ASSERT_FALSE(opened.ok());
    EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
}

TEST_F(SqliteTest, BoundValuesComeBackUnchanged) {
    Connection db = open_db();
    exec(db, "CREATE TABLE t (i, s, n)");
    // The explicit length 14 keeps the NUL: 3 bytes for nul, 1 for the NUL, 7 for "inside " and 3
    // for the euro sign.
    const std::string text("nul\0inside \xE2\x82\xAC", 14);
    {
        auto insert = Statement::prepare(db, "INSERT INTO t VALUES (?1, ?2, ?3)");
        ASSERT_TRUE(insert.ok());
        // INT64_MIN sits at the edge of the 64-bit range and must survive the round trip exactly.
        ASSERT_TRUE(insert.value().bind_int64(1, INT64_MIN).ok());
        ASSERT_TRUE(insert.value().bind_text(2, text).ok());
        ASSERT_TRUE(insert.value().bind_null(3).ok());
        auto step = insert.value().step();
        ASSERT_TRUE(step.ok());
        EXPECT_EQ(step.value(), Step::done);
    }
    auto select = Statement::prepare(db, "SELECT i, s, n FROM t");
    ASSERT_TRUE(select.ok());
    Statement& s = select.value();
    ASSERT_EQ(s.step().value(), Step::row);
    EXPECT_EQ(s.column_int64(0).value(), INT64_MIN);
    EXPECT_EQ(s.column_text(1).value(), text);
    EXPECT_EQ(s.column_optional_text(1).value(), std::optional<std::string>(text));
    // A NULL column reads as an empty optional, not as an error.
    EXPECT_EQ(s.column_optional_text(2).value(), std::nullopt);
    EXPECT_EQ(s.step().value(), Step::done);
}

TEST_F(SqliteTest, BindingAPositionTheStatementLacksFails) {
    Connection db = open_db();
    auto statement = Statement::prepare(db, "SELECT ?1");
    ASSERT_TRUE(statement.ok());
    // The statement has only parameter 1, so position 2 fails with SQLITE_RANGE, code 25.
    auto bound = statement.value().bind_int64(2, 1);
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().description, "column index out of range (code 25)");
}

// Each read accepts exactly its own type: a figure stored as text or a text stored as a blob is
// an error, never a silent conversion.
TEST_F(SqliteTest, ColumnReadsRefuseOtherTypes) {
    struct Case {
        const char* value_sql;
        bool as_int64, as_text, as_optional_text;
        const char* int64_error;  // what column_int64 says, when it fails
    };
    // A number stored as text still fails column_int64. Invalid UTF-8 made by casting a blob fails
    // every read, and for those rows the integer error text is not compared.
    const Case cases[] = {
        {"7", true, false, false, nullptr},
        {"NULL", false, false, true, "column 0 (v): expected an integer, found NULL"},
        {"1.5", false, false, false, "column 0 (v): expected an integer, found a real"},
        {"'7'", false, true, true, "column 0 (v): expected an integer, found text"},
        {"x'41'", false, false, false, "column 0 (v): expected an integer, found a blob"},
        {"''", false, true, true, "column 0 (v): expected an integer, found text"},
        {"CAST(x'FF' AS TEXT)", false, false, false, nullptr},
        {"CAST(x'EDA080' AS TEXT)", false, false, false, nullptr},  // a surrogate
    };
    Connection db = open_db();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value_sql);
        auto statement = Statement::prepare(db, std::string("SELECT ") + c.value_sql + " AS v");
        ASSERT_TRUE(statement.ok());
        Statement& s = statement.value();
        ASSERT_EQ(s.step().value(), Step::row);
        auto as_int = s.column_int64(0);
        EXPECT_EQ(as_int.ok(), c.as_int64);
        if (c.int64_error != nullptr) {
            EXPECT_EQ(as_int.error().description, c.int64_error);
        }
        EXPECT_EQ(s.column_text(0).ok(), c.as_text);
        EXPECT_EQ(s.column_optional_text(0).ok(), c.as_optional_text);
    }
}

// Long ASCII runs are passed over a word at a time: a fault in or after one must still show.
TEST_F(SqliteTest, TextReadsCheckUtf8WhereverTheFaultSits) {
    struct Case {
        const char* hex;
        bool valid;
    };
    const Case cases[] = {
        {"41414141414141414141FF", false},  // after a whole ASCII word
        {"4141414141414141C3", false},      // cut short at the very end
        {"41414141414141C3A9", true},       // a character across a word boundary
        {"414141414141414141414141414141C3A9", true},
        {"4141414141414141EDA0804141414141", false},  // a surrogate
        {"F09F9880414141414141414141", true},
    };
    Connection db = open_db();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        auto statement =
            Statement::prepare(db, std::string("SELECT CAST(x'") + c.hex + "' AS TEXT) AS name");
        ASSERT_TRUE(statement.ok());
        ASSERT_EQ(statement.value().step().value(), Step::row);
        auto text = statement.value().column_text(0);
        EXPECT_EQ(text.ok(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(text.error().description, "column 0 (name): text is not valid UTF-8");
        }
    }
}

TEST_F(SqliteTest, ErrorsCarrySqliteMessageAndExtendedCode) {
    Connection db = open_db();
    exec(db, "CREATE TABLE t (k UNIQUE)");
    auto missing = Statement::prepare(db, "SELECT * FROM missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().description, "no such table: missing (code 1)");

    exec(db, "INSERT INTO t VALUES (1)");
    auto again = db.execute("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(again.ok());
    // The extended code 2067 (SQLITE_CONSTRAINT_UNIQUE) is reported, not the primary constraint
    // code.
    EXPECT_EQ(again.error().description, "UNIQUE constraint failed: t.k (code 2067)");
}

TEST_F(SqliteTest, BatchStopsAtFirstFailureKeepingEarlierStatements) {
    Connection db = open_db();
    auto batch = db.execute_batch(
        "CREATE TABLE a (x); -- a comment between statements\n"
        "INSERT INTO a VALUES (1);\n"
        "INSERT INTO nowhere VALUES (2);\n"
        "INSERT INTO a VALUES (3);\n");
    ASSERT_FALSE(batch.ok());
    // The first two statements ran, the third failed and the fourth never ran, so a holds only 1
    // and group_concat gives '1'.
    EXPECT_EQ(batch.error().description, "no such table: nowhere (code 1)");
    EXPECT_EQ(query_int(db, "SELECT group_concat(x) = '1' FROM a"), 1);
    // A batch made only of a comment has no statement to run, and it succeeds.
    EXPECT_TRUE(db.execute_batch("  -- nothing but a comment\n").ok());
}

// Leaving the scope without a commit makes the guard roll back the insert.
TEST_F(SqliteTest, AbandonedTransactionRollsBack) {
    Connection db = open_db();
    exec(db, "CREATE TABLE t (x)");
    {
        auto transaction = Transaction::begin(db);
        ASSERT_TRUE(transaction.ok());
        exec(db, "INSERT INTO t VALUES (1)");
        EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM t"), 0);
}

TEST_F(SqliteTest, CommittedTransactionStays) {
    Connection db = open_db();
    exec(db, "CREATE TABLE t (x)");
    {
        auto transaction = Transaction::begin(db);
        ASSERT_TRUE(transaction.ok());
        exec(db, "INSERT INTO t VALUES (1)");
        ASSERT_TRUE(transaction.value().commit().ok());
        // A later transaction of someone else is not the spent guard's to roll back.
        exec(db, "BEGIN; INSERT INTO t VALUES (2);");
    }
    // The guard was spent by commit, so its destruction left open the BEGIN issued after it;
    // committing that by hand gives two rows.
    EXPECT_TRUE(db.in_transaction());
    exec(db, "COMMIT");
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM t"), 2);
}

TEST_F(SqliteTest, FailedCommitRollsBackWhatStayedOpen) {
    Connection db = open_db();
    exec(db,
         "PRAGMA foreign_keys = ON;"
         "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
         "CREATE TABLE child (ref REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);");
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction.ok());
    // A deferred foreign key is checked only at COMMIT, so the insert succeeds and the commit
    // fails with 787, SQLITE_CONSTRAINT_FOREIGNKEY. Afterwards no transaction is open and the row
    // is gone.
    exec(db, "INSERT INTO child VALUES (42)");
    auto committed = transaction.value().commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().description, "FOREIGN KEY constraint failed (code 787)");
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM child"), 0);
}

TEST_F(SqliteTest, BeginInsideAnOpenTransactionFailsAndLeavesItOpen) {
    Connection db = open_db();
    exec(db, "CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (1);");
    // The open transaction was begun outside any guard. The failed begin must not end it, so the
    // pending insert still commits.
    auto nested = Transaction::begin(db);
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.error().description,
              "cannot start a transaction within a transaction (code 1)");
    EXPECT_TRUE(db.in_transaction());
    exec(db, "COMMIT");
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM t"), 1);
}

}  // namespace
}  // namespace tavik::sqlite
