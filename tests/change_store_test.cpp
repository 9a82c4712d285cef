/*
 * Exercises the relay's SQLite change store. Opening a file creates it in WAL mode with a changes
 * table, an index, and insert and delete triggers that keep per-space and total row and
 * payload-byte counts in space_usage and total_usage. Each reopening rebuilds those counts from
 * the changes themselves. read_usage reports the totals beside one space's figures as a
 * UsageSnapshot, and startup failures name the step that failed; open_relay_db turns such a
 * failure into a report and exit code 101.
 */
#include "change_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "test_support.hpp"

namespace tavik {
namespace {

using test::exec;
using test::open_store;
using test::query_int;
using test::query_text;
using test::TempDir;

// Space names are 64 characters long; any text works for these tables.
const std::string kSpace(64, 'a');
const std::string kOtherSpace(64, 'b');

class ChangeStoreTest : public ::testing::Test {
  protected:
    // Adds one change with fixed entity, time, deleted flag and device; an absent payload is
    // stored as SQL NULL.
    static void insert(sqlite::Connection& db, const std::string& space, const std::string& key,
                       std::optional<std::string_view> payload) {
        auto statement = sqlite::Statement::prepare(
            db,
            "INSERT INTO changes (space, entity, key, payload, updated_at, deleted, device_id) "
            "VALUES (?1, 'e', ?2, ?3, 1, 0, 'd')");
        ASSERT_TRUE(statement.ok());
        ASSERT_TRUE(statement.value().bind_text(1, space).ok());
        ASSERT_TRUE(statement.value().bind_text(2, key).ok());
        ASSERT_TRUE(
            (payload ? statement.value().bind_text(3, *payload) : statement.value().bind_null(3))
                .ok());
        auto step = statement.value().step();
        ASSERT_TRUE(step.ok()) << step.error().description;
    }

    // A failed read yields all -1, which matches no real snapshot, so the comparison that follows
    // fails visibly.
    static UsageSnapshot usage(sqlite::Connection& db, const std::string& space) {
        auto read = read_usage(db, space);
        EXPECT_TRUE(read.ok()) << read.error().description;
        return read.ok() ? read.value() : UsageSnapshot{-1, -1, -1, -1, -1};
    }

    // The figures the usage tables must hold, counted from the change log itself.
    static UsageSnapshot counted(sqlite::Connection& db, const std::string& space) {
        const std::string where = " FROM changes WHERE space = '" + space + "'";
        return UsageSnapshot{
            query_int(db, "SELECT COUNT(DISTINCT space) FROM changes"),
            query_int(db, "SELECT COUNT(*) FROM changes"),
            query_int(db, "SELECT COALESCE(SUM(length(CAST(payload AS BLOB))), 0) FROM changes"),
            query_int(db, "SELECT COUNT(*)" + where),
            query_int(db, "SELECT COALESCE(SUM(length(CAST(payload AS BLOB))), 0)" + where),
        };
    }

    TempDir dir;
    const std::string path = dir.file("relay.db");
};

TEST_F(ChangeStoreTest, NewFileGetsWalTablesIndexTriggersAndEmptyTotals) {
    sqlite::Connection db = open_store(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(type || ' ' || name, ', ') FROM "
                         "(SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' "
                         "ORDER BY type, name)"),
              "index idx_changes_space_seq, table changes, table space_usage, "
              "table total_usage, trigger usage_delete, trigger usage_insert");
    // No space has rows yet, but total_usage already holds its one row, with id 1.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM space_usage"), 0);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM total_usage"), 1);
    EXPECT_EQ(usage(db, kSpace), (UsageSnapshot{0, 0, 0, 0, 0}));
    EXPECT_EQ(query_int(db, "SELECT id FROM total_usage"), 1);
}

TEST_F(ChangeStoreTest, ReopeningKeepsRowsAndRebuildsTamperedUsage) {
    {
        sqlite::Connection db = open_store(path);
        insert(db, kSpace, "k1", "abc");
        insert(db, kSpace, "k2", std::nullopt);
        insert(db, kOtherSpace, "k1", "hello");
    }
    {
        sqlite::Connection db = open_store(path);
        // Wrong counts for one space, a space with no rows, and a missing totals row: the next
        // opening must undo all three.
        exec(db, "UPDATE space_usage SET rows = 99, bytes = 99 WHERE space = '" + kSpace +
                     "';"
                     "INSERT INTO space_usage VALUES ('ghost', 3, 30);"
                     "DELETE FROM total_usage;");
    }
    sqlite::Connection db = open_store(path);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM changes"), 3);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM space_usage WHERE space = 'ghost'"), 0);
    // Two spaces, three rows, 3 + 5 = 8 bytes in total, and kSpace holds two rows with 3 bytes
    // because its second payload is NULL.
    EXPECT_EQ(usage(db, kSpace), (UsageSnapshot{2, 3, 8, 2, 3}));
    EXPECT_EQ(usage(db, kSpace), counted(db, kSpace));
    EXPECT_EQ(usage(db, kOtherSpace), counted(db, kOtherSpace));
}

TEST_F(ChangeStoreTest, TriggersCountRowsAndPayloadBytes) {
    sqlite::Connection db = open_store(path);
    insert(db, kSpace, "k1", "abc");
    EXPECT_EQ(query_text(db, "SELECT space || ' ' || rows || ' ' || bytes FROM space_usage"),
              kSpace + " 1 3");
    EXPECT_EQ(usage(db, kSpace), (UsageSnapshot{1, 1, 3, 1, 3}));

    insert(db, kSpace, "k2", std::nullopt);
    EXPECT_EQ(query_text(db, "SELECT space || ' ' || rows || ' ' || bytes FROM space_usage"),
              kSpace + " 2 3");
    // A NULL payload adds a row but no bytes.
    EXPECT_EQ(usage(db, kSpace), (UsageSnapshot{1, 2, 3, 2, 3}));

    exec(db, "DELETE FROM changes");
    // A space whose last row is deleted loses its space_usage row rather than keeping zeros.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM space_usage"), 0);
    EXPECT_EQ(usage(db, kSpace), (UsageSnapshot{0, 0, 0, 0, 0}));
}

// Bytes, not characters: length() of a text would count the euro sign once and stop at a NUL.
TEST_F(ChangeStoreTest, PayloadBytesAreUtf8Bytes) {
    struct Case {
        const char* name;
        std::optional<std::string> payload;
        std::int64_t bytes;
    };
    const Case cases[] = {
        {"three ASCII letters", "abc", 3},
        {"one three-byte character", "\xE2\x82\xAC", 3},
        {"a NUL inside", std::string("a\0b", 3), 3},
        {"empty", "", 0},
        {"absent", std::nullopt, 0},
    };
    sqlite::Connection db = open_store(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec(db, "DELETE FROM changes");
        insert(db, kSpace, "k", c.payload);
        EXPECT_EQ(usage(db, kSpace), (UsageSnapshot{1, 1, c.bytes, 1, c.bytes}));
    }
    // And the start-up rebuild counts the same way.
    sqlite::Connection reopened = open_store(path);
    // The last case left an absent payload, so the rebuild counts zero bytes as well.
    EXPECT_EQ(usage(reopened, kSpace), (UsageSnapshot{1, 1, 0, 1, 0}));
}

TEST_F(ChangeStoreTest, ReplacingTheOnlyRowKeepsSpacesAndMovesToTheEnd) {
    sqlite::Connection db = open_store(path);
    insert(db, kSpace, "k", "old");
    const std::int64_t old_seq = query_int(db, "SELECT seq FROM changes");
    // The one row is also the latest, so the replacement can only be later if seq values are not
    // reused.
    ASSERT_EQ(old_seq, query_int(db, "SELECT MAX(seq) FROM changes"));
    {
        auto transaction = sqlite::Transaction::begin(db);
        ASSERT_TRUE(transaction.ok());
        // The delete empties the table before the insert; the new row must still get a larger seq
        // than the one deleted.
        exec(db, "DELETE FROM changes WHERE key = 'k'");
        insert(db, kSpace, "k", "newer");
        ASSERT_TRUE(transaction.value().commit().ok());
    }
    EXPECT_GT(query_int(db, "SELECT seq FROM changes"), old_seq);
    EXPECT_EQ(usage(db, kSpace), (UsageSnapshot{1, 1, 5, 1, 5}));
}

TEST_F(ChangeStoreTest, RolledBackInsertLeavesUsageAlone) {
    sqlite::Connection db = open_store(path);
    insert(db, kSpace, "k1", "abc");
    const UsageSnapshot before = usage(db, kSpace);
    {
        auto transaction = sqlite::Transaction::begin(db);
        ASSERT_TRUE(transaction.ok());
        insert(db, kSpace, "k2", "more");
        insert(db, kOtherSpace, "k1", "other");
        exec(db, "DELETE FROM changes WHERE key = 'k1' AND space = '" + kSpace + "'");
    }
    EXPECT_EQ(usage(db, kSpace), before);
    // kOtherSpace never kept a row, so its own figures are zero beside the totals.
    EXPECT_EQ(usage(db, kOtherSpace), (UsageSnapshot{1, 1, 3, 0, 0}));
}

TEST_F(ChangeStoreTest, UsageOfASpaceWithoutRowsIsZeroBesideTheTotals) {
    sqlite::Connection db = open_store(path);
    insert(db, kSpace, "k1", "abc");
    insert(db, kSpace, "k2", "de");
    // A space with no rows reads as zero rows and bytes, not as an error.
    EXPECT_EQ(usage(db, kOtherSpace), (UsageSnapshot{1, 2, 5, 0, 0}));
}

TEST_F(ChangeStoreTest, ReadUsageFailures) {
    struct Case {
        const char* tamper;
        const char* description;
    };
    const Case cases[] = {
        {"DELETE FROM total_usage", "Query returned no rows"},
        {"UPDATE total_usage SET rows = 'many'",
         "column 1 (rows): expected an integer, found text"},
        {"UPDATE total_usage SET bytes = 1.5",
         "column 2 (bytes): expected an integer, found a real"},
        {"DROP TABLE space_usage", "no such table: space_usage (code 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tamper);
        // Each case starts from a fresh store in an emptied folder, so one case's tampering cannot
        // reach the next.
        std::filesystem::remove_all(dir.path() / "case");
        std::filesystem::create_directory(dir.path() / "case");
        sqlite::Connection db = open_store(dir.file("case/relay.db"));
        exec(db, c.tamper);
        auto read = read_usage(db, kSpace);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().description, c.description);
    }
}

TEST_F(ChangeStoreTest, StartupFailuresNameTheirStep) {
    {
        std::ofstream not_a_db(dir.file("notes.txt"));
        not_a_db << "These are plain notes, long enough to fill SQLite's header and then some "
                    "more text so that the file is clearly not a database at all.\n";
    }
    {
        // A changes table without the payload column: the file opens, and the schema step then
        // fails.
        auto old = sqlite::Connection::open(dir.file("old.db"), kRelayDbOpenFlags);
        ASSERT_TRUE(old.ok());
        exec(old.value(), "CREATE TABLE changes (seq INTEGER PRIMARY KEY, space TEXT)");
    }
    struct Case {
        const char* name;
        std::string path;
        const char* message;
        const char* description;
    };
    // A file that is not a database fails with no step name in its message, unlike the other
    // cases.
    const Case cases[] = {
        {"a folder that does not exist", dir.file("missing/relay.db"), "open relay db",
         "unable to open database file (code 14)"},
        {"a path that is not UTF-8", dir.file("bad\xFF.db"), "open relay db",
         "the path is not valid UTF-8"},
        {"a path holding NUL", dir.file("nul") + std::string("\0.db", 4), "open relay db",
         "the path holds a NUL character"},
        {"a file that is not a database", dir.file("notes.txt"), "",
         "file is not a database (code 26)"},
        {"a table lacking a column", dir.file("old.db"), "relay schema",
         "no such column: payload (code 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = try_open_relay_db(c.path);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message, c.message);
        EXPECT_EQ(opened.error().description, c.description);
    }
    // The bad paths are turned down before any file is created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad\xFF.db")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("nul")));
}

TEST_F(ChangeStoreTest, FileUriPathIsAnSqliteUri) {
    // %20 is decoded only when the path is read as a URI.
    sqlite::Connection db = open_store("file:" + dir.file("my%20relay.db"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("my relay.db")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("my%20relay.db")));

    // Query parameters count too: read-only on a missing file cannot even open.
    auto read_only = try_open_relay_db("file:" + dir.file("absent.db") + "?mode=ro");
    ASSERT_FALSE(read_only.ok());
    EXPECT_EQ(read_only.error().message, "open relay db");
}

TEST_F(ChangeStoreTest, EmptyPathOpensAPrivateTemporaryStore) {
    // An empty path still gets the full schema and triggers.
    sqlite::Connection db = open_store("");
    insert(db, kSpace, "k", "abc");
    EXPECT_EQ(usage(db, kSpace), (UsageSnapshot{1, 1, 3, 1, 3}));
}

TEST(ChangeStoreDeathTest, FatalStartupFailureReportsAndExits101) {
    // The threadsafe style runs the dying child in a fresh copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying child skips destructors, so this test makes no folder it would have to remove.
    const std::filesystem::path missing =
        std::filesystem::temp_directory_path() / "tavik-test-no-such-folder";
    ASSERT_FALSE(std::filesystem::exists(missing));
    const std::string path = (missing / "relay.db").string();
    // The expected message is a regular expression, so the parentheses are escaped.
    EXPECT_EXIT(open_relay_db(path), ::testing::ExitedWithCode(101),
                "open relay db: unable to open database file \\(code 14\\)");
}

}  // namespace
}  // namespace tavik
