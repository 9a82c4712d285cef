// Helpers shared by the tests: a temporary folder that goes away with everything in it, and a
// few one-line SQL helpers over the relay's SQLite layer. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "change_store.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"

namespace tavik::test {

// Its path is kept as UTF-8 text too, and file() joins names to that text: on Windows a
// std::filesystem::path would re-encode bytes that are not UTF-8, and some tests need exactly
// those bytes to reach the relay.
class TempDir {
  public:
    TempDir() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device device;
        std::mt19937_64 random(device() ^
                               static_cast<std::uint64_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "tavik-test-%012llx",
                          static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
            std::error_code error;
            // Fails when the folder exists already: then another name is tried.
            if (std::filesystem::create_directory(base / name, error)) {
                path_ = base / name;
                const std::u8string text = path_.u8string();
                text_.assign(text.begin(), text.end());
                return;
            }
        }
        std::fprintf(stderr, "cannot make a temporary folder in %s\n", base.string().c_str());
        std::abort();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    // The UTF-8 text of the file `name` in this folder.
    std::string file(std::string_view name) const {
        return text_ + static_cast<char>(std::filesystem::path::preferred_separator) +
               std::string(name);
    }

  private:
    std::filesystem::path path_;
    std::string text_;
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
