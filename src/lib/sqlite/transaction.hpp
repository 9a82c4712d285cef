// Transaction: a guard over one transaction begun with "BEGIN DEFERRED". Abandoned while the
// connection still has a transaction open, it rolls back (a failing ROLLBACK is ignored).
// Use it on the thread that holds the connection; the connection must outlive it.
#pragma once

#include "result.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/db_error.hpp"

namespace tavik::sqlite {

class Transaction {
  public:
    // Begins a deferred transaction. On failure there is no guard and nothing to roll back.
    static Result<Transaction, DbError> begin(Connection& connection);

    Transaction(Transaction&& other) noexcept : connection_(other.connection_) {
        other.connection_ = nullptr;
    }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { rollback(); }

    // "COMMIT". When it fails and the transaction is still open, rolls back before returning
    // the commit's error. The guard is spent either way.
    Result<Ok, DbError> commit();

    // "ROLLBACK" if a transaction is open; its failure is ignored. The guard is spent.
    void rollback();

  private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}

    Connection* connection_;
};

}  // namespace tavik::sqlite
