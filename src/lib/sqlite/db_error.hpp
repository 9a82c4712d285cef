// DbError: the one error value of the SQLite access layer, a one-line description fit to be
// printed as it is. Plain value; made and read on whichever thread holds the connection.
#pragma once

#include <string>

namespace tavik::sqlite {

struct DbError {
    std::string description;

    friend bool operator==(const DbError&, const DbError&) = default;
};

// A query that had to yield a row found none.
inline DbError no_rows_error() {
    return DbError{"Query returned no rows"};
}

}  // namespace tavik::sqlite
