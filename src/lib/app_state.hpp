// The shared state of the relay service: RelayDb (the process's one connection behind its
// mutex) and AppState, the record every route and request gets a copy of. Built once on the
// main thread by build_app_state; copies are immutable and may be read from any thread.
#pragma once

#include <memory>
#include <mutex>

#include "admission_semaphore.hpp"
#include "relay_limits.hpp"
#include "sqlite/connection.hpp"

namespace tavik {

// The connection is opened without SQLite's own mutex: every use of it after start-up holds
// `mutex`.
struct RelayDbBlock {
    explicit RelayDbBlock(sqlite::Connection c) : connection(std::move(c)) {}

    std::mutex mutex;
    sqlite::Connection connection;
};

// Copies share the block; the connection closes when the last copy goes.
using RelayDb = std::shared_ptr<RelayDbBlock>;

struct AppState {
    RelayDb db;
    std::shared_ptr<AdmissionSemaphore> admission;  // max_in_flight permits
    RelayLimits limits;
};

// Takes over `connection`; copies `limits`, so later changes to the caller's record do not
// reach the state.
AppState build_app_state(sqlite::Connection connection, const RelayLimits& limits);

}  // namespace tavik
