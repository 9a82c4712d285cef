// The sync transaction: one SQLite transaction that merges a device's push by last writer
// wins, refuses it whole when a quota would be raised past its limit, and reads one page of the
// space's other devices' changes after the cursor. Blocks its thread (mutex, SQLite): run it on
// the pool for blocking work only. The outcome belongs to the caller.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "admission_semaphore.hpp"
#include "api_error.hpp"
#include "app_state.hpp"
#include "change_row.hpp"
#include "change_store.hpp"
#include "relay_limits.hpp"
#include "request_body.hpp"
#include "result.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/db_error.hpp"
#include "sqlite/statement.hpp"

namespace tavik {

// The seven limits the transaction applies, copied from RelayLimits.
struct SyncLimits {
    std::uint64_t max_rows_per_space;
    std::uint64_t max_spaces;
    std::uint64_t max_total_rows;
    std::uint64_t max_total_bytes;
    std::uint64_t max_bytes_per_space;
    std::uint64_t page_size;           // changes in one page
    std::uint64_t max_response_bytes;  // byte budget of one page's changes

    static SyncLimits from(const RelayLimits& limits);
};

// What a committed transaction answers: the changes in ascending seq order, the new cursor,
// and whether rows beyond the cursor were left for a later pull.
struct SyncPage {
    std::int64_t cursor = 0;
    std::vector<ChangeRow> changes;
    bool has_more = false;

    friend bool operator==(const SyncPage&, const SyncPage&) = default;
};

// Exactly one of: the page (committed), a refusal 507 (rolled back), a database error (rolled
// back).
using SyncOutcome = std::variant<SyncPage, ApiError, sqlite::DbError>;

// The changes of one push in request order, with what holds their texts: the request body
// they were read from, or rows of their own. Moved, never copied (the views would dangle).
class PushedChanges {
  public:
    PushedChanges() = default;
    PushedChanges(RequestBody body, std::vector<ChangeView> changes)
        : body_(std::move(body)), views_(std::move(changes)) {}
    PushedChanges(std::vector<ChangeRow> rows) : rows_(std::move(rows)) {
        views_.reserve(rows_.size());
        for (const ChangeRow& row : rows_)
            views_.push_back(view_of(row));
    }
    PushedChanges(std::initializer_list<ChangeRow> rows)
        : PushedChanges(std::vector<ChangeRow>(rows)) {}
    PushedChanges(PushedChanges&&) = default;
    PushedChanges& operator=(PushedChanges&&) = default;

    const std::vector<ChangeView>& views() const { return views_; }

  private:
    // Moving any of these keeps the bytes and elements where they are, and so the texts.
    RequestBody body_;
    std::vector<ChangeRow> rows_;
    std::vector<ChangeView> views_;
};

struct SyncTransactionInput {
    std::string space;       // as the request sent it
    std::string device_id;   // the requesting device: its own rows are not pulled
    PushedChanges changes;   // applied in this order
    std::int64_t since = 0;  // the pull starts after this seq
    PermitHandle permit;     // held until the database work is over
    RelayDb db;
    SyncLimits limits;
};

// The statements of the transaction, compiled for each use. ?1 is always the space; the lookup
// and the delete take entity and key as ?2 and ?3; the pull takes since and the row limit.
inline constexpr std::string_view kLookupSql =
    "SELECT updated_at, device_id FROM changes\n"
    "                     WHERE space = ?1 AND entity = ?2 AND key = ?3";
inline constexpr std::string_view kDeleteSql =
    "DELETE FROM changes WHERE space = ?1 AND entity = ?2 AND key = ?3";
inline constexpr std::string_view kInsertSql =
    "INSERT INTO changes (space, entity, key, payload, updated_at, deleted, device_id)\n"
    "                     VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
inline constexpr std::string_view kPullSql =
    "SELECT entity, key, payload, updated_at, deleted, device_id, seq FROM changes\n"
    "             WHERE space = ?1 AND seq > ?2 ORDER BY seq ASC LIMIT ?3";

SyncOutcome run_sync_transaction(SyncTransactionInput input);

// True when a figure after the push is above its limit and also above its value before.
bool quota_exceeded(const UsageSnapshot& after, const UsageSnapshot& before,
                    const SyncLimits& limits);

// A row of the pull: its position in the log and its change.
struct PulledRow {
    std::int64_t seq;
    ChangeRow change;
};

// Compiles the pull query on `connection`; the caller holds RelayDb's mutex.
Result<sqlite::Statement, sqlite::DbError> prepare_pull_statement(sqlite::Connection& connection);

// Fetches the next row of the pull query; nothing when the query is done.
Result<std::optional<PulledRow>, sqlite::DbError> map_pull_row(sqlite::Statement& pull);

}  // namespace tavik
