/*
 * Runs one sync under the database mutex. Inside a single SQLite transaction it merges each pushed
 * change by last writer wins, compares usage figures read before and after the merge against the
 * quotas, then reads one page of other devices' changes after the cursor. Only a page commits: a
 * quota refusal, a page whose first change cannot fit, or any database error returns early, and
 * the transaction guard rolls everything back, the push included. Each statement is prepared, used
 * and finalised inside one helper. Afterwards the mutex is let go first, then the admission
 * permit, the database handle and the pushed changes are released.
 */
#include "sync_transaction.hpp"

#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "sqlite/transaction.hpp"

namespace tavik {
namespace {

// The page's changes are charged against max_response_bytes on top of this much.
constexpr std::uint64_t kPageBudgetStart = 128;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Clamps at the maximum instead of wrapping, so a size near the top of the range still compares
// correctly; for example, page_size at the maximum plus 1 stays at the maximum rather than
// becoming 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > kU64Max - a ? kU64Max : a + b;
}

// A limit beyond the signed range bounds nothing a signed figure can reach.
std::int64_t as_signed_limit(std::uint64_t limit) {
    return limit > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(limit);
}

template <class T>
using DbResult = Result<T, sqlite::DbError>;

// Binds ?1 to ?3 of the lookup and the delete: the record (space, entity, key). Every text a
// transaction binds lies in the request, which outlives the statements.
DbResult<Ok> bind_record(sqlite::Statement& statement, std::string_view space,
                         const ChangeView& change) {
    // Stops at the first failed bind and returns its error; the texts are bound without a copy,
    // which relies on the rule stated above.
    if (auto r = statement.bind_borrowed_text(1, space); !r)
        return r;
    if (auto r = statement.bind_borrowed_text(2, change.entity); !r)
        return r;
    return statement.bind_borrowed_text(3, change.key);
}

struct StoredVersion {
    std::int64_t updated_at;
    std::string device_id;
};

DbResult<std::optional<StoredVersion>> look_up(sqlite::Connection& connection,
                                               std::string_view space, const ChangeView& change) {
    auto prepared = sqlite::Statement::prepare(connection, kLookupSql);
    if (!prepared)
        return Err{std::move(prepared).error()};
    sqlite::Statement& lookup = prepared.value();
    if (auto r = bind_record(lookup, space, change); !r)
        return Err{std::move(r).error()};
    auto stepped = lookup.step();
    if (!stepped)
        return Err{std::move(stepped).error()};
    // No row means the record was never stored, so the caller writes the change unconditionally.
    if (stepped.value() == sqlite::Step::done)
        return std::optional<StoredVersion>();
    auto updated_at = lookup.column_int64(0);
    if (!updated_at)
        return Err{std::move(updated_at).error()};
    auto device_id = lookup.column_text(1);
    if (!device_id)
        return Err{std::move(device_id).error()};
    return std::optional<StoredVersion>(
        StoredVersion{updated_at.value(), std::move(device_id).value()});
}

// Last writer wins: the later updatedAt, and on a tie the larger device id, compared byte by
// byte as unsigned values (std::string's comparison), a prefix being the smaller.
bool wins_over(const ChangeView& change, const StoredVersion& stored) {
    if (change.updated_at != stored.updated_at)
        return change.updated_at > stored.updated_at;
    // Example: both at updatedAt 5, device "b" beats "a" and "ab" beats "a"; an equal device id
    // does not win, so a change resent with the same time and device is skipped.
    return change.device_id > stored.device_id;
}

DbResult<Ok> write_change(sqlite::Connection& connection, std::string_view space,
                          const ChangeView& change) {
    {
        auto prepared = sqlite::Statement::prepare(connection, kDeleteSql);
        if (!prepared)
            return Err{std::move(prepared).error()};
        if (auto r = bind_record(prepared.value(), space, change); !r)
            return r;
        if (auto r = prepared.value().step(); !r)
            return Err{std::move(r).error()};
    }
    auto prepared = sqlite::Statement::prepare(connection, kInsertSql);
    if (!prepared)
        return Err{std::move(prepared).error()};
    sqlite::Statement& insert = prepared.value();
    if (auto r = bind_record(insert, space, change); !r)
        return r;
    // A change without a payload stores NULL, not an empty text.
    if (auto r =
            change.payload ? insert.bind_borrowed_text(4, *change.payload) : insert.bind_null(4);
        !r) {
        return r;
    }
    if (auto r = insert.bind_int64(5, change.updated_at); !r)
        return r;
    // map_pull_row reads this back as true for any nonzero value.
    if (auto r = insert.bind_int64(6, change.deleted ? 1 : 0); !r)
        return r;
    if (auto r = insert.bind_borrowed_text(7, change.device_id); !r)
        return r;
    if (auto r = insert.step(); !r)
        return Err{std::move(r).error()};
    return Ok{};
}

DbResult<Ok> merge_change(sqlite::Connection& connection, std::string_view space,
                          const ChangeView& change) {
    auto stored = look_up(connection, space, change);
    if (!stored)
        return Err{std::move(stored).error()};
    // Example: stored at updatedAt 10 and pushed at 9, the change is dropped with success, so an
    // outdated change never fails the push.
    if (stored.value() && !wins_over(change, *stored.value()))
        return Ok{};
    return write_change(connection, space, change);
}

// The page, or the refusal when its first change does not fit the budget even alone.
SyncOutcome pull_page(sqlite::Connection& connection, const SyncTransactionInput& input) {
    auto prepared = prepare_pull_statement(connection);
    if (!prepared)
        return std::move(prepared).error();
    sqlite::Statement& pull = prepared.value();
    // One row beyond the page size is asked for, so its mere presence sets has_more; with
    // page_size 50 the query fetches at most 51 rows.
    const std::uint64_t limit = saturating_add(input.limits.page_size, 1);
    if (auto r = pull.bind_text(1, input.space); !r)
        return std::move(r).error();
    if (auto r = pull.bind_int64(2, input.since); !r)
        return std::move(r).error();
    if (auto r = pull.bind_int64(3, as_signed_limit(limit)); !r)
        return std::move(r).error();

    SyncPage page;
    // Starting at since means a page that takes no row leaves the client's cursor where it was.
    page.cursor = input.since;
    std::uint64_t budget = kPageBudgetStart;
    for (std::uint64_t i = 0;; ++i) {
        auto next = map_pull_row(pull);
        if (!next)
            return std::move(next).error();
        if (!next.value())
            break;
        PulledRow& row = *next.value();
        if (i == input.limits.page_size) {
            // Fetched only to learn that more follow; the cursor stays.
            page.has_more = true;
            break;
        }
        // The requester's own rows are not sent back, yet the cursor moves past them and they
        // count toward page_size, so a page may carry fewer changes than page_size.
        if (row.change.device_id == input.device_id) {
            page.cursor = row.seq;
            continue;
        }
        // Each change costs its compact size plus one byte. Example: max_response_bytes 1000 and a
        // first change of compact size 900 gives 128 + 901 = 1029 > 1000, so with nothing taken
        // the request is refused with 507; after an earlier change the page would end here with
        // has_more set and the cursor at the last change taken.
        const std::uint64_t measure = saturating_add(compact_size(row.change), 1);
        if (saturating_add(budget, measure) > input.limits.max_response_bytes) {
            if (page.changes.empty())
                return ApiError::Status(507);
            page.has_more = true;
            break;
        }
        // The sum was checked above to be at most max_response_bytes, so this plain addition
        // cannot wrap.
        budget += measure;
        page.changes.push_back(std::move(row.change));
        page.cursor = row.seq;
    }
    return page;
}

// Everything between taking the mutex and letting it go. The guard rolls back on every early
// return; each statement is finalised before that, at the end of the helper that made it.
SyncOutcome run_locked(sqlite::Connection& connection, const SyncTransactionInput& input) {
    // The guard is taken before any read, so the usage reads, the merge and the pull all happen
    // inside one transaction; returning without commit rolls it back.
    auto begun = sqlite::Transaction::begin(connection);
    if (!begun)
        return std::move(begun).error();
    sqlite::Transaction& transaction = begun.value();

    // Usage is read once before and once after the whole push, so quotas are judged on the push's
    // net effect, not change by change.
    auto before = read_usage(connection, input.space);
    if (!before)
        return std::move(before).error();
    for (const ChangeView& change : input.changes.views()) {
        if (auto r = merge_change(connection, input.space, change); !r) {
            return std::move(r).error();
        }
    }
    auto after = read_usage(connection, input.space);
    if (!after)
        return std::move(after).error();
    if (quota_exceeded(after.value(), before.value(), input.limits)) {
        return ApiError::Status(507);
    }

    // A 507 or a database error from the pull also returns before commit, so it discards the push
    // as well.
    SyncOutcome pulled = pull_page(connection, input);
    if (!std::holds_alternative<SyncPage>(pulled))
        return pulled;
    if (auto r = transaction.commit(); !r)
        return std::move(r).error();
    return pulled;
}

}  // namespace

SyncLimits SyncLimits::from(const RelayLimits& limits) {
    return SyncLimits{
        .max_rows_per_space = limits.max_rows_per_space,
        .max_spaces = limits.max_spaces,
        .max_total_rows = limits.max_total_rows,
        .max_total_bytes = limits.max_total_bytes,
        .max_bytes_per_space = limits.max_bytes_per_space,
        .page_size = limits.page_size,
        .max_response_bytes = limits.max_response_bytes,
    };
}

bool quota_exceeded(const UsageSnapshot& after, const UsageSnapshot& before,
                    const SyncLimits& limits) {
    // Example: max_total_rows 100; before 120 and after 110 is not refused, since lowering a
    // figure already over its limit is allowed; before 90 and after 101 is refused.
    const auto raised_past = [](std::int64_t now, std::int64_t was, std::uint64_t limit) {
        return now > as_signed_limit(limit) && now > was;
    };
    return raised_past(after.total_spaces, before.total_spaces, limits.max_spaces) ||
           raised_past(after.total_rows, before.total_rows, limits.max_total_rows) ||
           raised_past(after.total_bytes, before.total_bytes, limits.max_total_bytes) ||
           raised_past(after.space_rows, before.space_rows, limits.max_rows_per_space) ||
           raised_past(after.space_bytes, before.space_bytes, limits.max_bytes_per_space);
}

Result<sqlite::Statement, sqlite::DbError> prepare_pull_statement(sqlite::Connection& connection) {
    return sqlite::Statement::prepare(connection, kPullSql);
}

Result<std::optional<PulledRow>, sqlite::DbError> map_pull_row(sqlite::Statement& pull) {
    auto stepped = pull.step();
    if (!stepped)
        return Err{std::move(stepped).error()};
    if (stepped.value() == sqlite::Step::done)
        return std::optional<PulledRow>();

    // Column positions follow kPullSql's select list: entity at 0 through device_id at 5, seq at
    // 6.
    auto seq = pull.column_int64(6);
    if (!seq)
        return Err{std::move(seq).error()};
    auto entity = pull.column_text(0);
    if (!entity)
        return Err{std::move(entity).error()};
    auto key = pull.column_text(1);
    if (!key)
        return Err{std::move(key).error()};
    auto payload = pull.column_optional_text(2);
    if (!payload)
        return Err{std::move(payload).error()};
    auto updated_at = pull.column_int64(3);
    if (!updated_at)
        return Err{std::move(updated_at).error()};
    auto deleted = pull.column_int64(4);
    if (!deleted)
        return Err{std::move(deleted).error()};
    auto device_id = pull.column_text(5);
    if (!device_id)
        return Err{std::move(device_id).error()};
    // The texts are moved into the row, so the page stays valid once the statement is gone.
    return std::optional<PulledRow>(PulledRow{
        seq.value(),
        ChangeRow{
            .entity = std::move(entity).value(),
            .key = std::move(key).value(),
            .payload = std::move(payload).value(),
            .updated_at = updated_at.value(),
            .deleted = deleted.value() != 0,
            .device_id = std::move(device_id).value(),
        },
    });
}

SyncOutcome run_sync_transaction(SyncTransactionInput input) {
    // The mutex serialises each use of the shared connection and is held until run_locked returns,
    // its commit or rollback included.
    std::unique_lock lock(input.db->mutex);
    SyncOutcome outcome = run_locked(input.db->connection, input);
    // An admission slot is free again only when the database work of its request is over,
    // the mutex included.
    lock.unlock();
    input.permit.reset();
    input.db.reset();
    // Clearing the changes last releases the request body their views point into; the returned
    // outcome holds its own texts.
    input.changes = {};
    return outcome;
}

}  // namespace tavik
