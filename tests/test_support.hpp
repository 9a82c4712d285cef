// Helpers shared by the tests: a temporary folder that goes away with everything in it, and a
// few one-line SQL helpers over the relay's SQLite layer. Test threads only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "change_store.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"

namespace tavik::test {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavik-test-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A prepared change store at `path`; a test that cannot get one cannot go on.
inline sqlite::Connection open_store(const std::string& path) {
    auto opened = try_open_relay_db(path);
    if (!opened) {
        std::fprintf(stderr, "cannot open test store %s: %s\n", path.c_str(),
                     startup_report(opened.error()).c_str());
        std::abort();
    }
    return std::move(opened).value();
}

inline void exec(sqlite::Connection& connection, std::string_view sql) {
    auto done = connection.execute_batch(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().description;
}

// The first column of the first row of `sql`, as an integer; -999 when there is none.
inline std::int64_t query_int(sqlite::Connection& connection, std::string_view sql) {
    auto statement = sqlite::Statement::prepare(connection, sql);
    if (!statement) {
        ADD_FAILURE() << sql << ": " << statement.error().description;
        return -999;
    }
    auto step = statement.value().step();
    if (!step || step.value() != sqlite::Step::row) {
        ADD_FAILURE() << sql << ": no row";
        return -999;
    }
    auto value = statement.value().column_int64(0);
    if (!value) {
        ADD_FAILURE() << sql << ": " << value.error().description;
        return -999;
    }
    return value.value();
}

inline std::string query_text(sqlite::Connection& connection, std::string_view sql) {
    auto statement = sqlite::Statement::prepare(connection, sql);
    if (!statement) {
        ADD_FAILURE() << sql << ": " << statement.error().description;
        return {};
    }
    auto step = statement.value().step();
    if (!step || step.value() != sqlite::Step::row) {
        ADD_FAILURE() << sql << ": no row";
        return {};
    }
    auto value = statement.value().column_text(0);
    if (!value) {
        ADD_FAILURE() << sql << ": " << value.error().description;
        return {};
    }
    return value.value();
}

}  // namespace tavik::test
