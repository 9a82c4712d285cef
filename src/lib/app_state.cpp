/*
 * Builds the shared state: moves the connection into one shared mutex-guarded block and sizes the
 * admission semaphore from max_in_flight.
 */
#include "app_state.hpp"

#include <utility>

namespace tavik {

AppState build_app_state(sqlite::Connection connection, const RelayLimits& limits) {
    RelayDb db = std::make_shared<RelayDbBlock>(std::move(connection));
    auto admission = AdmissionSemaphore::create(static_cast<std::size_t>(limits.max_in_flight));
    return AppState{std::move(db), std::move(admission), limits};
}

}  // namespace tavik
