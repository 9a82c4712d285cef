/*
 * Exercises run_sync_transaction directly against a SQLite store opened in a temporary directory.
 * It covers the last-writer-wins merge of pushed rows, the paged pull that follows it, the quotas,
 * rollback on failure, the order in which handles are released, and concurrent calls. Tests go
 * through the fixture's sync, page and push helpers, which build a SyncTransactionInput on the
 * fixture's shared RelayDb, then inspect the SyncPage, ApiError or sqlite::DbError outcome. The
 * stored, usage and snapshot helpers read the tables with their own queries, so results are
 * checked independently of the pull. A snapshot taken before and after a refused or failed call
 * shows it left nothing behind.
 */
#include "sync_transaction.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/statement.hpp"
#include "test_support.hpp"

namespace tavik {
namespace {

using test::exec;
using test::open_store;
using test::query_int;
using test::query_text;
using test::TempDir;

// Two different spaces of the 64-character form; quota tests use the second one to cross space
// limits.
const std::string kSpace(64, 'a');
const std::string kOtherSpace(64, 'b');

// Every test row has entity "item". deleted defaults to false, which makes a live row.
ChangeRow change(std::string key, std::optional<std::string> payload, std::int64_t updated_at,
                 std::string device_id, bool deleted = false) {
    return ChangeRow{.entity = "item",
                     .key = std::move(key),
                     .payload = std::move(payload),
                     .updated_at = updated_at,
                     .deleted = deleted,
                     .device_id = std::move(device_id)};
}

// Uses the relay's own limits, roomy enough that no quota or page bound interferes unless a test
// lowers one.
SyncLimits roomy() {
    return SyncLimits::from(kRelayLimits);
}

// A row as read back from the table, together with its seq; the defaulted == lets whole rows
// compare.
struct StoredRow {
    std::int64_t seq;
    ChangeRow change;
    friend bool operator==(const StoredRow&, const StoredRow&) = default;
};

class SyncTransactionTest : public ::testing::Test {
  protected:
    // Runs one transaction with a null permit on the fixture's database. Limits and space default
    // to roomy() and kSpace.
    SyncOutcome sync(const std::string& device_id, std::vector<ChangeRow> changes,
                     std::int64_t since, const SyncLimits& limits = roomy(),
                     const std::string& space = kSpace) {
        return run_sync_transaction(SyncTransactionInput{
            .space = space,
            .device_id = device_id,
            .changes = std::move(changes),
            .since = since,
            .permit = nullptr,
            .db = db,
            .limits = limits,
        });
    }

    // A sync that must succeed; its page.
    SyncPage page(const std::string& device_id, std::vector<ChangeRow> changes, std::int64_t since,
                  const SyncLimits& limits = roomy(), const std::string& space = kSpace) {
        // An error or refusal is reported as a test failure. The test then goes on with
        // SyncPage{-1, {}, false}, whose cursor of -1 matches no expectation.
        SyncOutcome outcome = sync(device_id, std::move(changes), since, limits, space);
        if (auto* error = std::get_if<sqlite::DbError>(&outcome)) {
            ADD_FAILURE() << "database error: " << error->description;
        } else if (auto* refusal = std::get_if<ApiError>(&outcome)) {
            ADD_FAILURE() << "refused with " << refusal->status;
        }
        auto* p = std::get_if<SyncPage>(&outcome);
        return p != nullptr ? std::move(*p) : SyncPage{-1, {}, false};
    }

    // Pushes as "pusher" from since 0. The page is dropped, but a failed push is still reported
    // through page().
    void push(std::vector<ChangeRow> changes, const std::string& space = kSpace) {
        page("pusher", std::move(changes), 0, roomy(), space);
    }

    sqlite::Connection& connection() { return db->connection; }

    // Returns 0 on an empty table, since COALESCE turns the NULL of MAX into 0.
    std::int64_t max_seq() {
        return query_int(connection(), "SELECT COALESCE(MAX(seq), 0) FROM changes");
    }

    // The whole change log in seq order, read independently of the pull.
    std::vector<StoredRow> stored(const std::string& space = kSpace) {
        std::vector<StoredRow> rows;
        // Reads columns in ChangeRow's member order. deleted is read as an integer, and any
        // nonzero value counts as true.
        auto statement = sqlite::Statement::prepare(
            connection(),
            "SELECT seq, entity, key, payload, updated_at, deleted, device_id FROM changes "
            "WHERE space = ?1 ORDER BY seq");
        EXPECT_TRUE(statement.ok());
        sqlite::Statement& s = statement.value();
        EXPECT_TRUE(s.bind_text(1, space).ok());
        while (s.step().value() == sqlite::Step::row) {
            rows.push_back(
                StoredRow{s.column_int64(0).value(),
                          ChangeRow{s.column_text(1).value(), s.column_text(2).value(),
                                    s.column_optional_text(3).value(), s.column_int64(4).value(),
                                    s.column_int64(5).value() != 0, s.column_text(6).value()}});
        }
        return rows;
    }

    // On a failed read every figure is -1, which no expected snapshot holds. The figures are total
    // spaces, total rows and total bytes, then this space's rows and bytes.
    UsageSnapshot usage(const std::string& space = kSpace) {
        auto read = read_usage(connection(), space);
        EXPECT_TRUE(read.ok());
        return read.ok() ? read.value() : UsageSnapshot{-1, -1, -1, -1, -1};
    }

    // Everything a failed or refused request must leave as it was, read as SQL literals (in
    // hexadecimal) so that hand-made values of any type or encoding compare too.
    struct Store {
        std::string changes, space_usage, total_usage;
        std::int64_t next_seq;
        friend bool operator==(const Store&, const Store&) = default;
    };
    // Each changes row is turned into SQL literals with quote(), joined and hex-encoded, so blobs
    // and invalid UTF-8 compare byte for byte. next_seq reads sqlite_sequence, so the seq counter
    // itself must also be back where it was.
    Store snapshot() {
        return Store{
            query_text(
                connection(),
                "SELECT hex(COALESCE(group_concat(r, '|'), '')) FROM (SELECT quote(seq) || ',' "
                "|| quote(space) || ',' || quote(entity) || ',' || quote(key) || ',' || "
                "quote(payload) || ',' || quote(updated_at) || ',' || quote(deleted) || "
                "',' || quote(device_id) AS r FROM changes ORDER BY seq)"),
            query_text(connection(),
                       "SELECT COALESCE(group_concat(r, '|'), '') FROM (SELECT space || ',' || "
                       "rows || ',' || bytes AS r FROM space_usage ORDER BY space)"),
            query_text(
                connection(),
                "SELECT id || ',' || spaces || ',' || rows || ',' || bytes FROM total_usage"),
            query_int(connection(), "SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence"),
        };
    }

    // dir is declared before db, so the database is opened after the directory exists and
    // destroyed before it.
    TempDir dir;
    // db is a shared pointer. The release-order test counts its shares, relying on the fixture
    // holding exactly one.
    RelayDb db = std::make_shared<RelayDbBlock>(open_store(dir.file("relay.db")));
};

std::vector<std::string> keys_of(const std::vector<ChangeRow>& rows) {
    std::vector<std::string> keys;
    for (const ChangeRow& row : rows)
        keys.push_back(row.key);
    return keys;
}

// --- last writer wins --------------------------------------------------------------------------

TEST_F(SyncTransactionTest, LastWriterWinsAgainstStoredFiveB) {
    // The stored row has time 5 and device "b". A push wins with a later time. On equal times the
    // larger device id wins, compared as unsigned bytes: "bb" beats "b", "" loses, and a first
    // byte of 0xC3 beats 'b'. An exact tie is not written.
    struct Case {
        std::int64_t updated_at;
        const char* device_id;
        bool written;
    };
    const Case cases[] = {
        {6, "a", true},  {4, "z", false},       {5, "c", true},
        {5, "b", false}, {5, "a", false},       {5, "bb", true},  // "b" is a prefix of "bb"
        {5, "", false},  {5, "\xC3\xA9", true},                   // bytes compare unsigned
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.updated_at) + "/" + c.device_id);
        // Uses a fresh key per case, so each one starts from the same stored row of time 5 and
        // device "b".
        const std::string key = "k" + std::to_string(n++);
        push({change(key, "stored", 5, "b")});
        const std::int64_t stored_seq = max_seq();
        push({change(key, "pushed", c.updated_at, c.device_id)});
        const StoredRow now = stored().back();
        ASSERT_EQ(now.change.key, key);
        EXPECT_EQ(*now.change.payload, c.written ? "pushed" : "stored");
        EXPECT_EQ(now.change.updated_at, c.written ? c.updated_at : 5);
        EXPECT_EQ(now.change.device_id, c.written ? c.device_id : "b");
        // A written row replaces the old one and takes the next seq; a losing push leaves the seq
        // as it was.
        EXPECT_EQ(now.seq, c.written ? stored_seq + 1 : stored_seq);
    }
    // Replacements never add rows: one row per key, n in all.
    EXPECT_EQ(usage().space_rows, n);
}

TEST_F(SyncTransactionTest, SameRecordTwiceInOnePushIsDecidedInOrder) {
    // The second row loses to the first one it follows in the same push, so seq 1 stays with the
    // time-10 row.
    push({change("newer-first", "10", 10, "d"), change("newer-first", "9", 9, "d")});
    push({change("older-first", "9", 9, "d"), change("older-first", "10", 10, "d")});
    const std::vector<StoredRow> rows = stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].change, change("newer-first", "10", 10, "d"));
    EXPECT_EQ(rows[0].seq, 1);
    // Both rows of the second push were written: the first took seq 2, the second seq 3.
    EXPECT_EQ(rows[1].change, change("older-first", "10", 10, "d"));
    EXPECT_EQ(rows[1].seq, 3);
}

// With no stored row to compare against, even a negative time or the smallest int64 is written.
TEST_F(SyncTransactionTest, NewRecordIsWrittenWhateverItsTime) {
    const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    push({change("negative", "p", -5, "d"), change("smallest", "p", kMin, "d")});
    const std::vector<StoredRow> rows = stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].change.updated_at, -5);
    EXPECT_EQ(rows[1].change.updated_at, kMin);
}

// --- the pull ----------------------------------------------------------------------------------

TEST_F(SyncTransactionTest, OwnRowsAreSkippedButMoveTheCursor) {
    push({change("mine-old", "p", 1, "me"), change("theirs", "p", 1, "them")});
    // since is taken after the first push, so the page covers only the two rows "me" pushes now.
    // The page comes back empty, but the cursor is since + 2: own rows are skipped yet passed
    // over.
    const std::int64_t since = max_seq();
    SyncPage result = page("me", {change("n1", "p", 1, "me"), change("n2", "p", 1, "me")}, since);
    EXPECT_TRUE(result.changes.empty());
    EXPECT_EQ(result.cursor, since + 2);
    EXPECT_FALSE(result.has_more);

    // From the start: the older own row is skipped too, the other device's row comes back.
    SyncPage all = page("me", {}, 0);
    EXPECT_EQ(keys_of(all.changes), std::vector<std::string>{"theirs"});
    EXPECT_EQ(all.cursor, max_seq());
}

// The row's own device id decides skipping, not the requesting device. So a row pushed by "me"
// under "other" comes back to "me".
TEST_F(SyncTransactionTest, RowPushedUnderAnotherDeviceComesBackToThePusher) {
    SyncPage result = page("me", {change("k", "p", 1, "other")}, 0);
    EXPECT_EQ(result.changes, (std::vector<ChangeRow>{change("k", "p", 1, "other")}));
    EXPECT_EQ(result.cursor, 1);
}

// A since beyond the last seq is returned unchanged as the cursor, not pulled back to the end.
TEST_F(SyncTransactionTest, SinceBeyondTheEndGivesAnEmptyPage) {
    push({change("k", "p", 1, "other")});
    SyncPage result = page("me", {}, 1000);
    EXPECT_TRUE(result.changes.empty());
    EXPECT_EQ(result.cursor, 1000);
    EXPECT_FALSE(result.has_more);
}

// Each case fills its own space, named by '0' + n, so rows of earlier cases never appear. seq is
// shared across spaces, which is why since is read before each push. With page_size 3, own rows
// count toward the page. For devices o, me, o, me, three rows are examined: keys 0 and 2 are
// returned, the cursor stops at row 2, and has_more is true because row 3 remains.
TEST_F(SyncTransactionTest, PageBoundaries) {
    struct Case {
        const char* name;
        std::vector<const char*> devices;  // of the stored rows, in seq order
        std::vector<std::string> returned;
        int cursor_row;  // index of the row whose seq is the cursor, -1 for since
        bool has_more;
    };
    const std::vector<Case> cases = {
        {"exactly page_size", {"o", "o", "o"}, {"0", "1", "2"}, 2, false},
        {"page_size + 1", {"o", "o", "o", "o"}, {"0", "1", "2"}, 2, true},
        {"page_size own rows, then others", {"me", "me", "me", "o", "o"}, {}, 2, true},
        {"own rows count towards page_size", {"o", "me", "o", "me"}, {"0", "2"}, 2, true},
        {"nothing", {}, {}, -1, false},
    };
    SyncLimits limits = roomy();
    limits.page_size = 3;
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const std::string space(64, static_cast<char>('0' + n));
        const std::int64_t since = max_seq();
        std::vector<ChangeRow> rows;
        for (std::size_t i = 0; i < c.devices.size(); ++i) {
            rows.push_back(change(std::to_string(i), "p", 1, c.devices[i]));
        }
        push(rows, space);
        SyncPage result = page("me", {}, since, limits, space);
        EXPECT_EQ(keys_of(result.changes), c.returned);
        // cursor_row i maps to seq since + 1 + i, because the case's rows take the seqs right
        // after since.
        EXPECT_EQ(result.cursor, c.cursor_row < 0 ? since : since + 1 + c.cursor_row);
        EXPECT_EQ(result.has_more, c.has_more);
    }
}

// With page_size 0 no row can be examined. The cursor stays at since, and has_more tells the
// client that a row exists.
TEST_F(SyncTransactionTest, ZeroPageSizeOnlyTellsThatMoreFollow) {
    push({change("k", "p", 1, "other")});
    SyncLimits limits = roomy();
    limits.page_size = 0;
    SyncPage result = page("me", {}, 0, limits);
    EXPECT_TRUE(result.changes.empty());
    EXPECT_EQ(result.cursor, 0);
    EXPECT_TRUE(result.has_more);
}

// Every row has a one-byte key and a three-byte payload, so each costs the same `each` (compact
// size plus one separator byte) on top of a fixed 128. A budget one byte short of two rows leaves
// room for only one. The cursor equals the count returned, because seqs start at 1 in the fresh
// store.
TEST_F(SyncTransactionTest, ByteBudgetBoundary) {
    push({change("0", "abc", 1, "o"), change("1", "def", 1, "o"), change("2", "ghi", 1, "o")});
    const std::uint64_t each = compact_size(change("0", "abc", 1, "o")) + 1;
    struct Case {
        std::uint64_t max_response_bytes;
        std::vector<std::string> returned;
        bool has_more;
    };
    const Case cases[] = {
        {128 + 3 * each, {"0", "1", "2"}, false},
        {128 + 2 * each, {"0", "1"}, true},
        {128 + 2 * each - 1, {"0"}, true},
        {128 + each, {"0"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_response_bytes);
        SyncLimits limits = roomy();
        limits.max_response_bytes = c.max_response_bytes;
        SyncPage first = page("me", {}, 0, limits);
        EXPECT_EQ(keys_of(first.changes), c.returned);
        EXPECT_EQ(first.cursor, static_cast<std::int64_t>(c.returned.size()));
        EXPECT_EQ(first.has_more, c.has_more);
        if (c.has_more) {
            // The row that did not fit opens the next page.
            SyncPage next = page("me", {}, first.cursor, limits);
            ASSERT_FALSE(next.changes.empty());
            EXPECT_EQ(next.changes.front().key, std::to_string(c.returned.size()));
        }
    }
}

TEST_F(SyncTransactionTest, StoredRowTooLargeForAnyPageRefusesAndRollsBackThePush) {
    push({change("big", std::string(1000, 'x'), 1, "o")});
    SyncLimits limits = roomy();
    // The budget is one byte short of what this row needs alone (128 + its size + 1), so no pull
    // from 0 can ever return it.
    limits.max_response_bytes = 128 + compact_size(stored().front().change);  // one byte short
    const Store before = snapshot();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The sync refuses with 507, and the push of "new" in the same transaction is rolled back.
        // The second attempt shows the refusal repeats, with the store unchanged and no
        // transaction left open.
        SyncOutcome outcome = sync("me", {change("new", "p", 1, "me")}, 0, limits);
        ASSERT_TRUE(std::holds_alternative<ApiError>(outcome));
        EXPECT_EQ(std::get<ApiError>(outcome), ApiError::Status(507));
        EXPECT_EQ(snapshot(), before);
        EXPECT_FALSE(connection().in_transaction());
    }
}

// A null payload stays SQL NULL, and an empty one is text. The tombstone is an ordinary row that
// keeps its payload. Usage counts three rows and 4 bytes, the length of "last", since the null and
// empty payloads add none. The pull returns all three exactly as pushed.
TEST_F(SyncTransactionTest, NullAndEmptyPayloadsStayApartAndTombstonesAreRows) {
    const std::vector<ChangeRow> pushed = {change("absent", std::nullopt, 1, "a"),
                                           change("empty", "", 1, "a"),
                                           change("gone", "last", 2, "a", true)};
    push(pushed);
    EXPECT_EQ(query_text(connection(), "SELECT group_concat(typeof(payload)) FROM changes"),
              "null,text,text");
    EXPECT_EQ(usage(), (UsageSnapshot{1, 3, 4, 3, 4}));
    SyncPage result = page("b", {}, 0);
    EXPECT_EQ(result.changes, pushed);
    EXPECT_EQ(result.cursor, 3);
}

// --- quotas ------------------------------------------------------------------------------------

struct Push {
    std::string space;
    std::vector<ChangeRow> changes;
};

// Each case lowers one limit and fills the store with its setup pushes. A push raising that figure
// past the limit must get 507 and change nothing. Pushes that leave the figure where it was, or
// raise only other figures, are accepted. A case's accepted pushes run in order and stay stored.
TEST_F(SyncTransactionTest, EachQuotaRefusesRaisingPastItsLimitOnly) {
    struct Case {
        const char* name;
        SyncLimits limits;
        std::vector<Push> setup;
        Push refused;
        std::vector<Push> accepted;
    };
    // Starts from roomy() and lets the given lambda lower a single limit.
    const auto with = [](auto set) {
        SyncLimits limits = roomy();
        set(limits);
        return limits;
    };
    // k1 carries three payload bytes, and k1_newer replaces them with another three, changing no
    // row or byte figure. Worked example for max_total_bytes: the setup holds 3 + 3 = 6 bytes, and
    // k2 with "x" would make 7.
    const ChangeRow k1 = change("k1", "abc", 1, "d");
    const ChangeRow k1_newer = change("k1", "xyz", 2, "d");
    const std::vector<Case> cases = {
        {"max_spaces",
         with([](SyncLimits& l) { l.max_spaces = 1; }),
         {{kSpace, {k1}}},
         {kOtherSpace, {k1}},
         {{kSpace, {change("k2", "p", 1, "d")}}}},
        {"max_total_rows",
         with([](SyncLimits& l) { l.max_total_rows = 2; }),
         {{kSpace, {k1}}, {kOtherSpace, {k1}}},
         {kSpace, {change("k2", "", 1, "d")}},
         {{kSpace, {k1_newer}}}},
        {"max_total_bytes",
         with([](SyncLimits& l) { l.max_total_bytes = 6; }),
         {{kSpace, {k1}}, {kOtherSpace, {k1}}},
         {kSpace, {change("k2", "x", 1, "d")}},
         {{kSpace, {k1_newer}}, {kSpace, {change("k2", std::nullopt, 1, "d")}}}},
        {"max_rows_per_space",
         with([](SyncLimits& l) { l.max_rows_per_space = 2; }),
         {{kSpace, {k1, change("k2", "p", 1, "d")}}},
         {kSpace, {k1_newer, change("k3", "p", 1, "d")}},
         {{kSpace, {k1_newer}}, {kOtherSpace, {k1}}}},
        {"max_bytes_per_space",
         with([](SyncLimits& l) { l.max_bytes_per_space = 3; }),
         {{kSpace, {k1}}},
         {kSpace, {change("k1", "abcd", 2, "d")}},  // replacing, but with more bytes
         {{kSpace, {k1_newer}}, {kSpace, {change("k2", std::nullopt, 1, "d")}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty changes table plus its own setup pushes.
        exec(connection(), "DELETE FROM changes");
        for (const Push& p : c.setup)
            push(p.changes, p.space);

        const Store before = snapshot();
        SyncOutcome refused = sync("d", c.refused.changes, 0, c.limits, c.refused.space);
        ASSERT_TRUE(std::holds_alternative<ApiError>(refused));
        EXPECT_EQ(std::get<ApiError>(refused), ApiError::Status(507));
        EXPECT_EQ(snapshot(), before);

        for (const Push& p : c.accepted) {
            SyncOutcome accepted = sync("d", p.changes, 0, c.limits, p.space);
            EXPECT_TRUE(std::holds_alternative<SyncPage>(accepted));
        }
    }
}

// Every quota is zero, so the store is already over all of them. An empty sync, a replacement with
// an equal-sized payload, and an older write that loses all raise nothing and pass. A new row,
// even with a null payload, adds a row and gets 507.
TEST_F(SyncTransactionTest, StoreAlreadyOverEveryQuotaStillTakesWhatRaisesNothing) {
    push({change("k1", "abc", 1, "d"), change("k2", "def", 1, "d")});
    push({change("k1", "abc", 1, "d")}, kOtherSpace);
    const SyncLimits none{0, 0, 0, 0, 0, 500, 2097152};
    EXPECT_TRUE(std::holds_alternative<SyncPage>(sync("d", {}, 0, none)));
    EXPECT_TRUE(
        std::holds_alternative<SyncPage>(sync("d", {change("k1", "xyz", 2, "d")}, 0, none)));
    EXPECT_TRUE(
        std::holds_alternative<SyncPage>(sync("d", {change("k1", "old", 0, "d")}, 0, none)));
    EXPECT_EQ(sync("d", {change("k3", std::nullopt, 1, "d")}, 0, none),
              SyncOutcome(ApiError::Status(507)));
}

// quota_exceeded takes the figures after and before a push. A figure counts only when it rises and
// ends above its limit: 9 to 10 stays within 10, and 10 to 11 is over. 12 staying 12, or 12
// falling to 11, passes though above the limit. Each of the five figures is tried alone.
TEST(QuotaExceeded, StrictOnBothSides) {
    const SyncLimits limits{10, 10, 10, 10, 10, 500, 2097152};
    const auto snapshot_with = [](int figure, std::int64_t value) {
        // All five figures sit at 5 except the one under test. fields lists them in
        // UsageSnapshot's member order.
        UsageSnapshot s{5, 5, 5, 5, 5};
        std::int64_t* fields[] = {&s.total_spaces, &s.total_rows, &s.total_bytes, &s.space_rows,
                                  &s.space_bytes};
        *fields[figure] = value;
        return s;
    };
    for (int figure = 0; figure < 5; ++figure) {
        SCOPED_TRACE(figure);
        EXPECT_FALSE(quota_exceeded(snapshot_with(figure, 10), snapshot_with(figure, 9), limits));
        EXPECT_TRUE(quota_exceeded(snapshot_with(figure, 11), snapshot_with(figure, 10), limits));
        EXPECT_FALSE(quota_exceeded(snapshot_with(figure, 12), snapshot_with(figure, 12), limits));
        EXPECT_FALSE(quota_exceeded(snapshot_with(figure, 11), snapshot_with(figure, 12), limits));
    }
    // With every limit at the largest uint64 value, a rise from 0 to 1 is not over it.
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    const SyncLimits unbounded{huge, huge, huge, huge, huge, 500, 2097152};
    EXPECT_FALSE(quota_exceeded(snapshot_with(0, 1), snapshot_with(0, 0), unbounded));
}

// --- failures ----------------------------------------------------------------------------------

TEST_F(SyncTransactionTest, FailureInTheMiddleOfAPushLeavesNothing) {
    // The trigger makes the third of four inserts fail, after "first" was replaced and "second"
    // inserted in the same transaction. The snapshot must show both undone. The trigger fires only
    // on "third", so the later push of "second" alone succeeds.
    push({change("first", "old", 1, "d"), change("kept", "p", 1, "d")});
    exec(connection(),
         "CREATE TRIGGER refuse_third_insert BEFORE INSERT ON changes WHEN NEW.key = 'third' "
         "BEGIN SELECT RAISE(ABORT, 'third insert refused'); END;");
    const Store before = snapshot();
    SyncOutcome outcome = sync("d",
                               {change("first", "replaced", 2, "d"), change("second", "p", 1, "d"),
                                change("third", "p", 1, "d"), change("fourth", "p", 1, "d")},
                               0);
    ASSERT_TRUE(std::holds_alternative<sqlite::DbError>(outcome));
    EXPECT_EQ(std::get<sqlite::DbError>(outcome).description, "third insert refused (code 1811)");
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(connection().in_transaction());
    EXPECT_TRUE(std::holds_alternative<SyncPage>(sync("d", {change("second", "p", 1, "d")}, 0)));
}

// The child table's foreign key is deferred, so the orphan row inserted by the trigger is caught
// only at COMMIT. The failed commit must still roll back both pushed rows.
TEST_F(SyncTransactionTest, FailedCommitRollsBack) {
    exec(connection(),
         "PRAGMA foreign_keys = ON;"
         "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
         "CREATE TABLE child (ref REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);"
         "CREATE TRIGGER orphan AFTER INSERT ON changes WHEN NEW.key = 'orphan' "
         "BEGIN INSERT INTO child VALUES (42); END;");
    const Store before = snapshot();
    SyncOutcome outcome =
        sync("d", {change("fine", "p", 1, "d"), change("orphan", "p", 1, "d")}, 0);
    ASSERT_TRUE(std::holds_alternative<sqlite::DbError>(outcome));
    EXPECT_EQ(std::get<sqlite::DbError>(outcome).description,
              "FOREIGN KEY constraint failed (code 787)");
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(connection().in_transaction());
}

TEST_F(SyncTransactionTest, FailedBeginRollsBackNothingOfOthers) {
    // The connection is already inside a transaction opened here, so the sync's own begin fails.
    // The sync must not roll back that outer transaction, which stays open until the test ends it.
    exec(connection(), "BEGIN");
    SyncOutcome outcome = sync("d", {change("k", "p", 1, "d")}, 0);
    ASSERT_TRUE(std::holds_alternative<sqlite::DbError>(outcome));
    EXPECT_EQ(std::get<sqlite::DbError>(outcome).description,
              "cannot start a transaction within a transaction (code 1)");
    EXPECT_TRUE(connection().in_transaction());
    exec(connection(), "ROLLBACK");
}

// Values the relay never writes, put there by hand: every read checks type and encoding.
TEST_F(SyncTransactionTest, UnreadableStoredColumnsAreDatabaseErrors) {
    struct Case {
        const char* tamper;
        bool same_record;  // the push meets the row in its lookup, else in the pull
        const char* description;
    };
    const Case cases[] = {
        {"updated_at = 'soon'", false, "column 3 (updated_at): expected an integer, found text"},
        {"deleted = 0.5", false, "column 4 (deleted): expected an integer, found a real"},
        {"payload = x'616263'", false, "column 2 (payload): expected text, found a blob"},
        {"device_id = x'6F'", false, "column 5 (device_id): expected text, found a blob"},
        {"entity = CAST(x'FF' AS TEXT)", false, "column 0 (entity): text is not valid UTF-8"},
        {"key = x'00'", false, "column 1 (key): expected text, found a blob"},
        {"updated_at = 'soon'", true, "column 0 (updated_at): expected an integer, found text"},
        {"device_id = CAST(x'C0AF' AS TEXT)", true,
         "column 1 (device_id): text is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tamper);
        exec(connection(), "DELETE FROM changes");
        push({change("k", "p", 1, "o")});
        // Has no WHERE clause: the store holds just the one row pushed above.
        exec(connection(), std::string("UPDATE changes SET ") + c.tamper);
        const Store before = snapshot();
        const ChangeRow pushed =
            c.same_record ? change("k", "p", 2, "me") : change("new", "p", 1, "me");
        SyncOutcome outcome = sync("me", {pushed}, 0);
        ASSERT_TRUE(std::holds_alternative<sqlite::DbError>(outcome));
        EXPECT_EQ(std::get<sqlite::DbError>(outcome).description, c.description);
        EXPECT_EQ(snapshot(), before);
    }
}

// --- handles and threads -----------------------------------------------------------------------

TEST_F(SyncTransactionTest, ReleasesMutexThenPermitThenDatabaseShare) {
    // A one-permit semaphore; its permit is taken at once and moved into a heap permit whose
    // deleter does the checks.
    auto semaphore = AdmissionSemaphore::create(1);
    bool mutex_was_free = false;
    long db_holders = 0;
    RelayDbBlock* block = db.get();
    std::weak_ptr<RelayDbBlock> watch = db;
    PermitHandle permit(new AdmissionPermit(std::move(*semaphore->try_acquire())),
                        [&](AdmissionPermit* p) {
                            // The try_lock runs on another thread. Calling it from a thread that
                            // might hold the mutex is undefined, while a separate thread gives a
                            // plain yes or no.
                            mutex_was_free = std::async(std::launch::async, [block] {
                                                 if (!block->mutex.try_lock())
                                                     return false;
                                                 block->mutex.unlock();
                                                 return true;
                                             }).get();
                            db_holders = watch.use_count();
                            delete p;
                        });
    SyncOutcome outcome = run_sync_transaction(SyncTransactionInput{
        .space = kSpace,
        .device_id = "d",
        .changes = {change("k", "p", 1, "d")},
        .since = 0,
        .permit = std::move(permit),
        .db = db,
        .limits = roomy(),
    });
    EXPECT_TRUE(std::holds_alternative<SyncPage>(outcome));
    EXPECT_TRUE(mutex_was_free);
    EXPECT_EQ(db_holders, 2);  // the fixture's and the transaction's, still held
    EXPECT_EQ(db.use_count(), 1);
    EXPECT_EQ(semaphore->available(), 1u);
}

// Four threads each push ten rows under distinct keys into the one shared store. Every push must
// succeed, and usage must add up to exactly 40 rows and 40 bytes, one per "p" payload. So no
// update to the counters was lost between concurrent transactions.
TEST_F(SyncTransactionTest, ConcurrentTransactionsRunOneAtATime) {
    constexpr int kThreads = 4;
    constexpr int kPushes = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPushes; ++i) {
                const std::string device = "d" + std::to_string(t);
                SyncOutcome outcome =
                    sync(device, {change(device + "-" + std::to_string(i), "p", 1, device)}, 0);
                EXPECT_TRUE(std::holds_alternative<SyncPage>(outcome));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(usage(), (UsageSnapshot{1, kThreads * kPushes, kThreads * kPushes, kThreads * kPushes,
                                      kThreads * kPushes}));
}

}  // namespace
}  // namespace tavik
