/*
 * Drives one transaction through the connection's execute. begin issues BEGIN DEFERRED and returns
 * a guard holding the connection. commit and rollback take the connection out of the guard before
 * acting, so the destructor's rollback then finds nothing to do.
 */
#include "sqlite/transaction.hpp"

#include <utility>

namespace tavik::sqlite {

Result<Transaction, DbError> Transaction::begin(Connection& connection) {
    auto begun = connection.execute("BEGIN DEFERRED");
    if (!begun)
        return Err{std::move(begun).error()};
    return Transaction(connection);
}

Result<Ok, DbError> Transaction::commit() {
    Connection* connection = std::exchange(connection_, nullptr);
    auto committed = connection->execute("COMMIT");
    if (!committed) {
        // A failed COMMIT may leave the transaction open (busy, a deferred constraint).
        if (connection->in_transaction())
            (void)connection->execute("ROLLBACK");
        return committed;
    }
    return Ok{};
}

void Transaction::rollback() {
    Connection* connection = std::exchange(connection_, nullptr);
    if (connection != nullptr && connection->in_transaction()) {
        (void)connection->execute("ROLLBACK");
    }
}

}  // namespace tavik::sqlite
