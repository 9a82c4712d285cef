// Reading a full-size sync request body (2000 changes with ~2 KB payloads, just under the
// 4 MiB body limit) and writing a 500-row sync answer, with RapidJSON's DOM parse of the same
// body as the yardstick. Prints MB/s (10^6 bytes) for each and the ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#include <rapidjson/document.h>
#pragma GCC diagnostic pop

#include "change_row.hpp"
#include "relay_limits.hpp"
#include "sync_body.hpp"

namespace tavik {
namespace {

// BM_ReadSyncRequest checks that exactly this many changes come back, so a reader that drops or
// merges rows fails the run instead of reporting a rate.
constexpr std::size_t kRequestChanges = 2000;
// The rows in the answer that BM_WriteSyncResponse writes; main prints this count beside that
// benchmark's rate.
constexpr std::size_t kAnswerRows = 500;
constexpr std::size_t kPayloadBytes = 1850;  // plus 0 to 99: about 1.9 KB, the body under 4 MiB

// The string is sized first and then filled in place, one independent draw per character. Since 64
// divides 2^64, random() % 64 picks every symbol equally often.
std::string random_base64(std::mt19937_64& random, std::size_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(length, 'A');
    for (char& c : text)
        c = kAlphabet[random() % 64];
    return text;
}

// Gives 36 characters in the 8-4-4-4-12 shape: the hyphens at indexes 8, 13, 18 and 23 stay from
// the initial fill, and every other position gets a random lowercase hex digit.
std::string random_id(std::mt19937_64& random) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(36, '-');
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i != 8 && i != 13 && i != 18 && i != 23)
            id[i] = kHex[random() % 16];
    }
    return id;
}

// The fixed seed makes every call return the same rows. Each row draws in a fixed order: key,
// payload length, payload, timestamp, device. Reordering these draws changes every later row and
// so the body being measured.
std::vector<ChangeRow> realistic_rows(std::size_t count) {
    static constexpr const char* kEntities[] = {"library_item", "watch_progress", "settings"};
    std::mt19937_64 random(42);
    std::vector<ChangeRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
        ChangeRow row;
        // The entity cycles through the three names, so rows 0, 3, 6 and so on are library_item.
        row.entity = kEntities[i % 3];
        row.key = random_id(random);
        row.payload = random_base64(random, kPayloadBytes + random() % 100);
        // Timestamps fall in [1'700'000'000'000, 1'700'100'000'000).
        row.updated_at = 1'700'000'000'000 + static_cast<std::int64_t>(random() % 100'000'000);
        // Marks rows 0, 17, 34 and so on as deleted, which is 118 of the 2000 request rows.
        row.deleted = i % 17 == 0;
        row.device_id = random_id(random);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The function-local static builds the body on the first call only. All benchmarks and main's
// closing printout share one string, and building it is never timed.
const std::string& request_body() {
    static const std::string body = [] {
        std::string text = R"({"space":")" + std::string(64, 'a') +
                           R"(","deviceId":"device-1","since":123456,"changes":[)";
        bool first = true;
        for (const ChangeRow& row : realistic_rows(kRequestChanges)) {
            if (!first)
                text += ',';
            first = false;
            append_change_json(text, row);
        }
        text += "]}";
        // Aborts rather than measure a body larger than the relay's limit; raising the counts or
        // payload sizes above the limit trips this.
        if (text.size() > kRelayLimits.max_body_bytes)
            std::abort();
        return text;
    }();
    return body;
}

// The library turns bytes processed into the bytes_per_second counter that ThroughputReporter
// reads. For example, a 4,000,000-byte body read 50 times reports 200,000,000 bytes.
void count_bytes(benchmark::State& state, std::size_t bytes) {
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_ReadSyncRequest(benchmark::State& state) {
    const std::string& body = request_body();
    for (auto _ : state) {
        // The reading takes the body over, as the relay's does: the copy is not the reading.
        state.PauseTiming();
        RequestBody copy(body);
        state.ResumeTiming();
        auto request = read_sync_request_body(std::move(copy));
        // The first failure stops the loop, and SkipWithError marks the run as an error, so
        // ThroughputReporter keeps no rate for it.
        if (!request.ok() || request.value().changes.size() != kRequestChanges) {
            state.SkipWithError("body did not read");
            break;
        }
        benchmark::DoNotOptimize(request);
        // Nor is giving the body back.
        state.PauseTiming();
        request.value() = SyncRequest{};
        state.ResumeTiming();
    }
    // Uses the shared body's size, because each copy was moved into the reader.
    count_bytes(state, body.size());
}
BENCHMARK(BM_ReadSyncRequest)->Unit(benchmark::kMillisecond);

// A fresh Document is parsed and destroyed inside the timed loop, so DOM allocation and teardown
// count here. BM_ReadSyncRequest pauses the timer while it gives its result back.
void BM_RapidJsonDomParse(benchmark::State& state) {
    const std::string& body = request_body();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(body.data(), body.size());
        if (document.HasParseError()) {
            state.SkipWithError("RapidJSON refused the body");
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    count_bytes(state, body.size());
}
BENCHMARK(BM_RapidJsonDomParse)->Unit(benchmark::kMillisecond);

void BM_WriteSyncResponse(benchmark::State& state) {
    // The rows are built once, outside the loop, so only the writing is timed.
    const SyncResponse response{987654, realistic_rows(kAnswerRows), true};
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body = write_sync_response(response);
        // Keeps the length of the last body written, which count_bytes multiplies by the iteration
        // count.
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    count_bytes(state, bytes);
}
BENCHMARK(BM_WriteSyncResponse)->Unit(benchmark::kMillisecond);

// Console output as usual, keeping each benchmark's MB/s for the closing comparison.
class ThroughputReporter : public benchmark::ConsoleReporter {
  public:
    // Tabular output prints counters such as bytes_per_second as columns.
    ThroughputReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            // Only plain iteration runs without errors are kept. Aggregate runs carry the same
            // function name and would otherwise overwrite the entry.
            if (rate != run.counters.end() && !run.error_occurred &&
                run.run_type == Run::RT_Iteration) {
                // Keyed by function name, for example BM_ReadSyncRequest, and divided by 10^6 to
                // give MB/s.
                megabytes_per_second[run.run_name.function_name] = rate->second.value / 1e6;
            }
        }
    }

    std::map<std::string, double> megabytes_per_second;
};

}  // namespace
}  // namespace tavik

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Exits with 1 when an argument remains that the library did not consume.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tavik::ThroughputReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& rates = reporter.megabytes_per_second;
    // A benchmark that was filtered out or skipped with an error has no entry, and its line is
    // left out below.
    const auto ours = rates.find("BM_ReadSyncRequest");
    const auto theirs = rates.find("BM_RapidJsonDomParse");
    std::printf("\nrequest body: %zu bytes, %zu changes\n", tavik::request_body().size(),
                tavik::kRequestChanges);
    if (ours != rates.end())
        std::printf("read_sync_request_body: %.0f MB/s\n", ours->second);
    if (theirs != rates.end())
        std::printf("RapidJSON DOM parse:    %.0f MB/s\n", theirs->second);
    if (ours != rates.end() && theirs != rates.end()) {
        // A value above 1 means read_sync_request_body got through more bytes per second than
        // RapidJSON.
        std::printf("ratio ours / RapidJSON: %.2f\n", ours->second / theirs->second);
    }
    const auto written = rates.find("BM_WriteSyncResponse");
    if (written != rates.end()) {
        std::printf("write_sync_response (%zu rows): %.0f MB/s\n", tavik::kAnswerRows,
                    written->second);
    }
    return 0;
}
