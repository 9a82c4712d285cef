// One sync transaction through the relay against its floor: the same statements, in the same
// order, run straight on the SQLite C API in one transaction with no relay code around them.
// A third variant prepares every statement once and reuses it, to show what preparing per use
// costs. Each variant works on its own database file (WAL, synchronous left at FULL).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "change_row.hpp"
#include "change_store.hpp"
#include "relay_limits.hpp"
#include "sqlite3.h"
#include "sync_transaction.hpp"

namespace tavik {
namespace {

constexpr int kPushRows = 2000;
constexpr std::size_t kPayloadBytes = 1024;
constexpr int kStoredForPull = 600;  // more than a page, so the pull fills one

// Separate 64-character spaces, so clearing the push space never touches the seeded pull rows.
const std::string kPushSpace(64, 'a');
const std::string kPullSpace(64, 'b');
const std::string kPusher = "bench-pusher";
const std::string kPuller = "bench-puller";
// The pull rows are seeded under this device, unlike kPuller, so they come back to the puller.
const std::string kOther = "bench-other";

// With no database handle, the message after the colon is empty.
void die(const char* what, sqlite3* db) {
    std::fprintf(stderr, "%s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "");
    std::exit(1);
}

// Keys "r<round>-<i>" differ from round to round. Each payload is 1024 copies of one letter,
// cycling A to Z by index. updated_at rises by 1 per row from 1700000000000.
std::vector<ChangeRow> make_changes(int round, int count, const std::string& device_id) {
    std::vector<ChangeRow> changes;
    changes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        changes.push_back(ChangeRow{
            .entity = "item",
            .key = "r" + std::to_string(round) + "-" + std::to_string(i),
            .payload = std::string(kPayloadBytes, static_cast<char>('A' + i % 26)),
            .updated_at = 1700000000000 + i,
            .deleted = false,
            .device_id = device_id,
        });
    }
    return changes;
}

// A fresh database file in a folder of its own, prepared by the relay and seeded with a full
// page (and more) of another device's changes for the pull.
class BenchStore {
  public:
    // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then holds the real folder
    // name.
    BenchStore() {
        std::string pattern = std::filesystem::temp_directory_path() / "tavik-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            die("mkdtemp", nullptr);
        dir_ = pattern;
        path_ = (dir_ / "relay.db").string();
        state_ = build_app_state(open_relay_db(path_), kRelayLimits);
        // Seeding from since 0 must yield a SyncPage, or the whole program stops.
        SyncOutcome seeded = sync(kPullSpace, kOther, make_changes(0, kStoredForPull, kOther), 0);
        if (!std::holds_alternative<SyncPage>(seeded))
            die("seeding the pull", nullptr);
    }
    // Drops the state's database handle before the folder and its database files are removed.
    ~BenchStore() {
        state_.db.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::string& path() const { return path_; }

    // Calls the relay's transaction directly on the store's own handle and limits, with a null
    // permit.
    SyncOutcome sync(const std::string& space, const std::string& device_id,
                     std::vector<ChangeRow> changes, std::int64_t since) {
        return run_sync_transaction(SyncTransactionInput{
            .space = space,
            .device_id = device_id,
            .changes = std::move(changes),
            .since = since,
            .permit = nullptr,
            .db = state_.db,
            .limits = SyncLimits::from(state_.limits),
        });
    }

  private:
    std::filesystem::path dir_;
    std::string path_;
    AppState state_{};
};

// A raw connection to a store, opened as the relay opens its own.
class RawConnection {
  public:
    // Uses the relay's own open flags and busy timeout, so the floor runs on a connection set up
    // the same way.
    explicit RawConnection(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, kRelayDbOpenFlags, nullptr) != SQLITE_OK) {
            die("open", db_);
        }
        sqlite3_busy_timeout(db_, kRelayDbBusyTimeoutMs);
    }
    ~RawConnection() { sqlite3_close_v2(db_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    sqlite3* db() const { return db_; }

    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            die(sql, db_);
    }
    // For a space with no rows, COALESCE makes the result 0 rather than NULL. The return codes of
    // these calls are not checked.
    std::int64_t max_seq(const std::string& space) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "SELECT COALESCE(MAX(seq), 0) FROM changes WHERE space = ?1", -1,
                           &s, nullptr);
        sqlite3_bind_text(s, 1, space.data(), static_cast<int>(space.size()), SQLITE_STATIC);
        sqlite3_step(s);
        const std::int64_t seq = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return seq;
    }

  private:
    sqlite3* db_ = nullptr;
};

// Each value is also an index into kSqlTexts and cached_, so its order must match kSqlTexts, and
// kSqlCount must stay last.
enum Sql { kUsage, kLookup, kDelete, kInsert, kPull, kBegin, kCommit, kSqlCount };
// The first five texts are the relay's own statements, so the floor runs the same SQL.
constexpr std::string_view kSqlTexts[kSqlCount] = {
    kReadUsageSql, kLookupSql, kDeleteSql, kInsertSql, kPullSql, "BEGIN DEFERRED", "COMMIT"};

// The floor's two ways of getting a statement: compiled for each use and finalised after it,
// as the relay does, or compiled once and reset between uses.
class PreparePerUse {
  public:
    explicit PreparePerUse(sqlite3* db) : db_(db) {}
    sqlite3_stmt* get(Sql which) {
        sqlite3_stmt* s = nullptr;
        const std::string_view sql = kSqlTexts[which];
        // Passing the length means the string_view need not be NUL-terminated.
        if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) !=
            SQLITE_OK) {
            die("prepare", db_);
        }
        return s;
    }
    void put(sqlite3_stmt* s) { sqlite3_finalize(s); }

  private:
    sqlite3* db_;
};

class PrepareOnce {
  public:
    // Compiles all seven statements once, through PreparePerUse, when it is constructed.
    explicit PrepareOnce(sqlite3* db) : per_use_(db) {
        for (int i = 0; i < kSqlCount; ++i)
            cached_[i] = per_use_.get(static_cast<Sql>(i));
    }
    ~PrepareOnce() {
        for (sqlite3_stmt* s : cached_)
            sqlite3_finalize(s);
    }
    sqlite3_stmt* get(Sql which) { return cached_[which]; }
    // sqlite3_reset keeps the old bindings, but every use binds all of its parameters again.
    void put(sqlite3_stmt* s) { sqlite3_reset(s); }

  private:
    PreparePerUse per_use_;
    sqlite3_stmt* cached_[kSqlCount] = {};
};

// SQLITE_STATIC means the text must stay alive until the statement is reset, finalised or rebound.
// Each bound string here outlives its single use.
void bind(sqlite3_stmt* s, int index, std::string_view text) {
    sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

template <class Statements>
void run_simple(Statements& statements, Sql which, sqlite3* db) {
    sqlite3_stmt* s = statements.get(which);
    if (sqlite3_step(s) != SQLITE_DONE)
        die("step", db);
    statements.put(s);
}

template <class Statements>
std::int64_t read_usage_raw(Statements& statements, sqlite3* db, const std::string& space) {
    sqlite3_stmt* s = statements.get(kUsage);
    bind(s, 1, space);
    if (sqlite3_step(s) != SQLITE_ROW)
        die("usage", db);
    std::int64_t sum = 0;
    for (int i = 0; i < 5; ++i)
        sum += sqlite3_column_int64(s, i);
    statements.put(s);
    return sum;
}

// The transaction's statements straight on the C API: usage, lookup/delete/insert per row,
// usage, the pull of page_size + 1 rows with every column read, commit. Only the decisions
// that pick the statements are kept; nothing is validated or measured, and the pulled values
// are copied out only when `copied` is given.
template <class Statements>
std::int64_t floor_transaction(Statements& statements, sqlite3* db, const std::string& space,
                               const std::string& device_id, const std::vector<ChangeRow>& changes,
                               std::int64_t since, std::vector<ChangeRow>* copied = nullptr) {
    std::int64_t checksum = 0;
    run_simple(statements, kBegin, db);
    checksum += read_usage_raw(statements, db, space);
    for (const ChangeRow& change : changes) {
        sqlite3_stmt* lookup = statements.get(kLookup);
        bind(lookup, 1, space);
        bind(lookup, 2, change.entity);
        bind(lookup, 3, change.key);
        const int rc = sqlite3_step(lookup);
        // With no stored row the change is always written. Otherwise it is written only if it is
        // newer, with a tie on time going to the larger device id. For example, with a stored time
        // of 5 from device "a", a change at time 5 from "b" is written, while one from "a" is
        // skipped.
        bool write = rc == SQLITE_DONE;
        if (rc == SQLITE_ROW) {
            const std::int64_t stored = sqlite3_column_int64(lookup, 0);
            const std::string_view stored_device(
                reinterpret_cast<const char*>(sqlite3_column_text(lookup, 1)),
                static_cast<std::size_t>(sqlite3_column_bytes(lookup, 1)));
            write = change.updated_at > stored ||
                    (change.updated_at == stored && change.device_id > stored_device);
        } else if (rc != SQLITE_DONE) {
            die("lookup", db);
        }
        statements.put(lookup);
        if (!write)
            continue;

        // The old row is deleted and a new one inserted, rather than updated in place.
        sqlite3_stmt* del = statements.get(kDelete);
        bind(del, 1, space);
        bind(del, 2, change.entity);
        bind(del, 3, change.key);
        if (sqlite3_step(del) != SQLITE_DONE)
            die("delete", db);
        statements.put(del);

        sqlite3_stmt* insert = statements.get(kInsert);
        bind(insert, 1, space);
        bind(insert, 2, change.entity);
        bind(insert, 3, change.key);
        bind(insert, 4, *change.payload);
        sqlite3_bind_int64(insert, 5, change.updated_at);
        sqlite3_bind_int64(insert, 6, change.deleted ? 1 : 0);
        bind(insert, 7, change.device_id);
        if (sqlite3_step(insert) != SQLITE_DONE)
            die("insert", db);
        statements.put(insert);
    }
    checksum += read_usage_raw(statements, db, space);

    sqlite3_stmt* pull = statements.get(kPull);
    bind(pull, 1, space);
    sqlite3_bind_int64(pull, 2, since);
    // The limit is one more than a page; the extra row only shows that more rows follow.
    sqlite3_bind_int64(pull, 3, static_cast<std::int64_t>(kRelayLimits.page_size + 1));
    for (std::uint64_t i = 0; i <= kRelayLimits.page_size; ++i) {
        const int rc = sqlite3_step(pull);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            die("pull", db);
        // Folds integer columns 3, 4 and 6 into the checksum, and reads the text of columns 0 to
        // 2, so no read can be optimised away.
        checksum += sqlite3_column_int64(pull, 6) + sqlite3_column_int64(pull, 3) +
                    sqlite3_column_int64(pull, 4);
        for (int column : {0, 1, 2}) {
            benchmark::DoNotOptimize(sqlite3_column_text(pull, column));
            checksum += sqlite3_column_bytes(pull, column);
        }
        const std::string_view device(reinterpret_cast<const char*>(sqlite3_column_text(pull, 5)),
                                      static_cast<std::size_t>(sqlite3_column_bytes(pull, 5)));
        // The extra row at index page_size is read but neither copied nor counted.
        if (i == kRelayLimits.page_size)
            break;
        // Rows from the requesting device are not copied out, yet they still used up one of the
        // rows fetched.
        if (device == device_id)
            continue;
        if (copied != nullptr) {
            const auto text = [&](int column) {
                return std::string(reinterpret_cast<const char*>(sqlite3_column_text(pull, column)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(pull, column)));
            };
            // The fields go in ChangeRow's order: entity, key, payload, updated_at, deleted,
            // device_id.
            copied->push_back(ChangeRow{text(0), text(1), text(2), sqlite3_column_int64(pull, 3),
                                        sqlite3_column_int64(pull, 4) != 0, std::string(device)});
        }
        checksum += 2;
    }
    statements.put(pull);
    run_simple(statements, kCommit, db);
    return checksum;
}

// --- push: 2000 new changes of 1 KB ------------------------------------------------------------

// Between rounds the pushed rows go again, untimed, so every round meets the same store.
void clear_push_space(RawConnection& raw) {
    // kPushSpace holds only letters, so pasting it into the SQL text needs no quoting.
    raw.exec(("DELETE FROM changes WHERE space = '" + kPushSpace + "'").c_str());
}

void push_relay(benchmark::State& state) {
    BenchStore store;
    RawConnection raw(store.path());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ChangeRow> changes = make_changes(++round, kPushRows, kPusher);
        // Read untimed, along with building the changes, so only the transaction itself is
        // measured.
        const std::int64_t since = raw.max_seq(kPushSpace);
        state.ResumeTiming();
        SyncOutcome outcome = store.sync(kPushSpace, kPusher, std::move(changes), since);
        state.PauseTiming();
        // A failed round is marked as an error, but the loop goes on, and the store is still
        // cleared.
        if (!std::holds_alternative<SyncPage>(outcome))
            state.SkipWithError("push failed");
        clear_push_space(raw);
        state.ResumeTiming();
    }
}

template <class Statements>
void push_floor(benchmark::State& state) {
    BenchStore store;
    RawConnection raw(store.path());
    Statements statements(raw.db());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ChangeRow> changes = make_changes(++round, kPushRows, kPusher);
        const std::int64_t since = raw.max_seq(kPushSpace);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            floor_transaction(statements, raw.db(), kPushSpace, kPusher, changes, since));
        state.PauseTiming();
        clear_push_space(raw);
        state.ResumeTiming();
    }
}

// --- pull: one full page of 500 rows ------------------------------------------------------------

void pull_relay(benchmark::State& state) {
    BenchStore store;
    for (auto _ : state) {
        // Pushes nothing from since 0, so each iteration reads the same first page of the 600
        // seeded rows, and the store never changes between iterations.
        SyncOutcome outcome = store.sync(kPullSpace, kPuller, {}, 0);
        const auto* page = std::get_if<SyncPage>(&outcome);
        if (page == nullptr || page->changes.size() != kRelayLimits.page_size) {
            state.SkipWithError("pull did not fill a page");
        }
    }
}

template <class Statements>
void pull_floor(benchmark::State& state) {
    BenchStore store;
    RawConnection raw(store.path());
    Statements statements(raw.db());
    // With no changes, the floor runs only BEGIN, usage twice, the pull and COMMIT.
    const std::vector<ChangeRow> none;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            floor_transaction(statements, raw.db(), kPullSpace, kPuller, none, 0));
    }
}

// The floor that also copies the pulled values out into rows, as any user of them must.
void pull_floor_copying(benchmark::State& state) {
    BenchStore store;
    RawConnection raw(store.path());
    // Prepares each statement per use, as the relay does, so copying the rows out is the only
    // difference from pull/floor.
    PreparePerUse statements(raw.db());
    const std::vector<ChangeRow> none;
    for (auto _ : state) {
        // A fresh vector each iteration, so growing it is part of the timed work.
        std::vector<ChangeRow> rows;
        benchmark::DoNotOptimize(
            floor_transaction(statements, raw.db(), kPullSpace, kPuller, none, 0, &rows));
        benchmark::DoNotOptimize(rows.data());
    }
}

// Keeps the median of each benchmark, to print the ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // With ReportAggregatesOnly, the runs arriving here are aggregates. Only the median is kept,
    // as real time in the benchmark's unit, here milliseconds.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // The key is the registered name, such as "push/relay", which print_ratios
                // rebuilds from the workload and variant.
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> medians;
};

// Prints nothing for a workload when any of its three main variants is missing or zero, for
// example when filtered out. For example, a relay median of 12.0 ms against a floor of 10.5 ms
// gives 1.143, within the 1.15 goal.
void print_ratios(const std::map<std::string, double>& medians, const std::string& work) {
    const auto get = [&](const std::string& name) {
        auto it = medians.find(work + "/" + name);
        return it == medians.end() ? 0.0 : it->second;
    };
    const double relay = get("relay"), floor = get("floor"), once = get("prepared_once");
    if (relay <= 0 || floor <= 0 || once <= 0)
        return;
    std::printf(
        "%-5s relay %8.3f ms | floor %8.3f ms | relay/floor %.3f (goal <= 1.15) | "
        "prepared once %8.3f ms (floor/prepared once %.3f)\n",
        work.c_str(), relay, floor, relay / floor, once, floor / once);
    if (const double copying = get("floor_copying"); copying > 0) {
        std::printf("%-5s floor copying the rows out %8.3f ms | relay/that %.3f\n", work.c_str(),
                    copying, relay / copying);
    }
}

}  // namespace
}  // namespace tavik

int main(int argc, char** argv) {
    using namespace tavik;
    // Real time includes waits on the disk that CPU time would leave out. Seven repetitions give
    // the median that RatioReporter keeps.
    const auto add = [](const char* name, void (*fn)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, fn)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);
    };
    add("push/relay", push_relay);
    add("push/floor", push_floor<PreparePerUse>);
    add("push/prepared_once", push_floor<PrepareOnce>);
    add("pull/relay", pull_relay);
    add("pull/floor", pull_floor<PreparePerUse>);
    add("pull/prepared_once", pull_floor<PrepareOnce>);
    add("pull/floor_copying", pull_floor_copying);

    // Interleaved repetitions, so that a slow spell of the disk does not fall on one variant.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Inserted right after argv[0], so Initialize parses it like any other flag. interleave must
    // outlive args, because args holds a pointer to its characters.
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nmedians (real time), milliseconds:\n");
    print_ratios(reporter.medians, "push");
    print_ratios(reporter.medians, "pull");
    return 0;
}
