// A load client for POST /v1/sync on loopback: large pushes, paged pulls and a burst of the
// largest bodies, the figures printed one line per workload. bench/sync_load.sh starts the
// relay (any build, given by path) and runs this against it. Bounded: every workload sends a
// fixed number of requests, and every socket wait ends after 30 s.
//
//   sync_load PORT push  [--clients N] [--pushes N]   2000 new 1 KiB changes a push, per client,
//                                                      a new space every 10 pushes
//   sync_load PORT pull  [--clients N] [--passes N]   pages of 500 from a 20000-row space
//   sync_load PORT big   [--clients N] [--pushes N] [--pid PID]
//                                                      4 MiB bodies, eight admitted at once;
//                                                      the relay's resident memory from /proc
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Also the size of each seeding push in pull_workload, so the 20000 pull rows take 10 pushes.
constexpr int kChangesPerPush = 2000;
constexpr std::size_t kPushPayloadBytes = 1024;
constexpr int kPushesPerSpace = 10;
constexpr int kPullRows = 20000;
// Kept by hand, not read from the relay; big_workload sizes its payloads against this number.
constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

// std::exit ends the whole process. A failure in any client thread therefore stops every workload
// at once.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "sync_load: %s\n", what.c_str());
    std::exit(1);
}

// The status stays 0 until a status line is parsed.
struct Answer {
    int status = 0;
    std::string body;
};

// One persistent HTTP/1.1 connection; every request is written whole, head and body at once.
class Connection {
  public:
    // The connect overload without an error code throws on failure. Inside run_clients that
    // exception reaches die.
    explicit Connection(std::uint16_t port) : socket_(io_) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    }

    // Waits for the answer before returning, so requests on one connection never overlap, and
    // answers are matched to requests by order alone.
    Answer sync(std::string_view body) {
        std::string request =
            "POST /v1/sync HTTP/1.1\r\nhost: 127.0.0.1\r\n"
            "content-type: application/json\r\ncontent-length: " +
            std::to_string(body.size()) + "\r\n\r\n";
        request.append(body);
        asio::write(socket_, asio::buffer(request));
        return read_answer();
    }

  private:
    // Reads until the blank line that ends the head, then reads exactly content-length body bytes.
    // Any bytes beyond that stay in pending_ for the next answer. The status is the number after
    // the first space, so "HTTP/1.1 503 Service Unavailable" gives 503. With no content-length
    // header the body is empty.
    Answer read_answer() {
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
            fill();
        const std::string head = pending_.substr(0, end + 4);
        pending_.erase(0, end + 4);
        Answer answer;
        answer.status = std::atoi(head.c_str() + head.find(' ') + 1);
        std::size_t length = 0;
        // Header names are matched on a lowercased copy, so Content-Length and content-length are
        // both found.
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // 17 is the length of "\r\ncontent-length:"; strtoull skips the spaces that follow it.
        if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
        while (pending_.size() < length)
            fill();
        answer.body = pending_.substr(0, length);
        pending_.erase(0, length);
        return answer;
    }

    // read_some blocks until at least one byte arrives, and it throws when the peer closes the
    // connection, which ends that client through run_clients.
    void fill() {
        char chunk[65536];
        const std::size_t n = socket_.read_some(asio::buffer(chunk));
        pending_.append(chunk, n);
    }

    // Declared before socket_ so that it is constructed first, since the socket is built on it.
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::string pending_;
};

// Always 64 characters: the tag padded with zeros to 16, then the number as 48 hex digits. Any
// non-hex character is turned into 'f'. For example, tag "a3" with number 2 gives
// "a300000000000000", then 47 zeros, then "2".
std::string space_name(const std::string& tag, int number) {
    char text[65];
    std::snprintf(text, sizeof text, "%.16s%048x", (tag + "0000000000000000").c_str(),
                  static_cast<unsigned>(number));
    std::string space(text);
    for (char& c : space) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            c = 'f';
    }
    return space;
}

// A body of `count` changes under one device; keys `prefix`0 .. `prefix`(count-1).
std::string push_body(const std::string& space, const std::string& device, std::int64_t since,
                      const std::string& prefix, int count, std::size_t payload_bytes,
                      std::int64_t updated_at) {
    std::string body = R"({"space":")" + space + R"(","deviceId":")" + device + R"(","since":)" +
                       std::to_string(since) + R"(,"changes":[)";
    const std::string payload(payload_bytes, 'Q');
    // The reserve is only a size hint, assuming about 120 bytes of JSON around each payload, so
    // building the body does not reallocate repeatedly.
    body.reserve(body.size() + static_cast<std::size_t>(count) * (payload_bytes + 120));
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            body += ',';
        // updatedAt is updated_at + i, so each change in a body has its own time.
        body += R"({"entity":"item","key":")" + prefix + std::to_string(i) + R"(","payload":")" +
                payload + R"(","updatedAt":)" + std::to_string(updated_at + i) +
                R"(,"deleted":false,"deviceId":")" + device + R"("})";
    }
    body += "]}";
    return body;
}

// Takes the first "cursor": in the answer; 9 is the length of that text. When it is missing the
// result is 0, so the next push starts again from since 0.
std::int64_t cursor_of(const std::string& answer) {
    const auto at = answer.find("\"cursor\":");
    return at == std::string::npos ? 0 : std::strtoll(answer.c_str() + at + 9, nullptr, 10);
}

// Matches the exact text with no space after the colon.
bool has_more(const std::string& answer) {
    return answer.find("\"hasMore\":true") != std::string::npos;
}

// Counts every occurrence of {"entity":, starting each search one past the last match, so this
// relies on the relay writing entity first with no space.
std::size_t rows_in(const std::string& answer) {
    std::size_t rows = 0;
    for (std::size_t at = 0; (at = answer.find("{\"entity\":", at)) != std::string::npos; ++at)
        ++rows;
    return rows;
}

// Latencies in milliseconds, gathered from every client thread.
class Latencies {
  public:
    void add(double ms) {
        std::lock_guard lock(mutex_);
        values_.push_back(ms);
    }
    // Sorts in place under the lock and takes the lower nearest rank, the truncated q * (n - 1).
    // For example, 40 values at q = 0.99 give index 38, the second largest.
    double quantile(double q) {
        std::lock_guard lock(mutex_);
        if (values_.empty())
            return 0;
        std::sort(values_.begin(), values_.end());
        const auto at = static_cast<std::size_t>(q * static_cast<double>(values_.size() - 1));
        return values_[at];
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

  private:
    std::mutex mutex_;
    std::vector<double> values_;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class Body>
void run_clients(int clients, Body body) {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            try {
                body(c);
            } catch (const std::exception& e) {
                die(std::string("client ") + std::to_string(c) + ": " + e.what());
            }
        });
    for (auto& t : threads)
        t.join();
}

void push_workload(std::uint16_t port, int clients, int pushes) {
    Latencies latencies;
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    run_clients(clients, [&](int c) {
        Connection connection(port);
        const std::string device = "pusher-" + std::to_string(c);
        std::int64_t since = 0;
        for (int p = 0; p < pushes; ++p) {
            // Every 10 pushes move to a new space, so since goes back to 0. Pushes 0 to 9 use
            // space 0, and pushes 10 to 19 use space 1.
            if (p % kPushesPerSpace == 0)
                since = 0;
            const std::string space = space_name("a" + std::to_string(c), p / kPushesPerSpace);
            // The "p<p>-" prefix makes each push's keys new, for example p3-0 to p3-1999.
            const std::string body = push_body(space, device, since, "p" + std::to_string(p) + "-",
                                               kChangesPerPush, kPushPayloadBytes, 1700000000000);
            const auto sent = Clock::now();
            const Answer answer = connection.sync(body);
            latencies.add(ms_since(sent));
            // A failed push still has its latency recorded, and since stays at the last good
            // cursor.
            if (answer.status != 200) {
                ++failures;
                continue;
            }
            since = cursor_of(answer.body);
        }
    });
    // The time covers the whole run, including connecting and building the bodies.
    const double seconds = ms_since(start) / 1000;
    const double changes = static_cast<double>(latencies.count()) * kChangesPerPush;
    std::printf("push clients=%d pushes=%zu failed=%d changes/s=%.0f p50=%.1fms p99=%.1fms\n",
                clients, latencies.count(), failures.load(), changes / seconds,
                latencies.quantile(0.5), latencies.quantile(0.99));
}

void pull_workload(std::uint16_t port, int clients, int passes) {
    const std::string space = space_name("b", 1);
    {
        Connection seeder(port);
        // Ten pushes with the prefixes s0- to s9-, all from since 0, seed 20000 distinct keys
        // under a device that no puller uses.
        for (int p = 0; p < kPullRows / kChangesPerPush; ++p) {
            const std::string body = push_body(space, "seeder", 0, "s" + std::to_string(p) + "-",
                                               kChangesPerPush, kPushPayloadBytes, 1700000000000);
            if (seeder.sync(body).status != 200)
                die("seeding the pull space failed");
        }
    }
    Latencies latencies;
    std::atomic<std::size_t> rows{0};
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    run_clients(clients, [&](int c) {
        Connection connection(port);
        const std::string head = R"({"space":")" + space + R"(","deviceId":"puller-)" +
                                 std::to_string(c) + R"(","since":)";
        // Each pass starts from since 0 and follows the cursor until hasMore is no longer true. At
        // 500 rows a page, the 20000 seeded rows take about 40 requests.
        for (int pass = 0; pass < passes; ++pass) {
            std::int64_t since = 0;
            for (bool more = true; more;) {
                // The body has no changes array, so the request only reads.
                const std::string body = head + std::to_string(since) + "}";
                const auto sent = Clock::now();
                const Answer answer = connection.sync(body);
                latencies.add(ms_since(sent));
                if (answer.status != 200) {
                    ++failures;
                    // A failed page ends this pass only; the next pass starts from 0 again.
                    break;
                }
                rows += rows_in(answer.body);
                since = cursor_of(answer.body);
                more = has_more(answer.body);
            }
        }
    });
    const double seconds = ms_since(start) / 1000;
    std::printf(
        "pull clients=%d pages=%zu failed=%d rows/s=%.0f p50=%.2fms p90=%.2fms p99=%.2fms\n",
        clients, latencies.count(), failures.load(), static_cast<double>(rows) / seconds,
        latencies.quantile(0.5), latencies.quantile(0.9), latencies.quantile(0.99));
}

// Resident memory of a process, in KiB, from /proc; nothing where there is no /proc.
std::optional<long> status_kib(int pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon must come right after the field name, so a longer field name that starts with
        // it does not match. strtol skips the spaces and stops at " kB".
        if (line.compare(0, field.size(), field) == 0 && line[field.size()] == ':')
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    // Also the result when the file cannot be opened, for example for a pid that does not exist.
    return std::nullopt;
}

// For example, 2048 KiB prints as "2.0MiB".
std::string mib(std::optional<long> kib) {
    if (!kib)
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%.1fMiB", static_cast<double>(*kib) / 1024);
    return text;
}

void big_workload(std::uint16_t port, int clients, int pushes, int pid) {
    // As many changes as a request takes, each payload as long as the body limit allows.
    const std::string probe =
        push_body(space_name("c00", 0), "big-00", 0, "k", kChangesPerPush, 0, 1700000000000);
    // The probe is the same body with empty payloads. Its names match the real ones in length,
    // since space_name always gives 64 characters, "big-%02d" gives 6, and the timestamps keep 13
    // digits. So every real body is the probe's size plus 2000 payloads. For example, a
    // 200000-byte probe gives (4194304 - 200000 - 64) / 2000 = 1997 bytes each.
    const std::size_t payload = (kMaxBodyBytes - probe.size() - 64) / kChangesPerPush;

    const auto rss_start = status_kib(pid, "VmRSS");
    std::atomic<bool> done{false};
    // Written only by the sampler thread and read after join. Where /proc is missing it stays 0
    // and prints as 0.0MiB, not "?".
    long rss_peak = 0;
    std::thread sampler([&] {
        while (!done) {
            rss_peak = std::max(rss_peak, status_kib(pid, "VmRSS").value_or(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    Latencies latencies;
    std::atomic<int> refused{0};
    std::atomic<int> failures{0};
    std::atomic<std::size_t> body_size{0};
    const auto start = Clock::now();
    run_clients(clients, [&](int c) {
        // An optional, so that after a 503 the connection can be replaced in place.
        std::optional<Connection> connection(std::in_place, port);
        char device[16];
        std::snprintf(device, sizeof device, "big-%02d", c);
        const std::string space = space_name("c" + std::to_string(c), 0);
        for (int p = 0; p < pushes;) {
            // The same keys again, each time newer: the store keeps one copy per client.
            const std::string body = push_body(space, device, 0, "k", kChangesPerPush, payload,
                                               1700000000000 + p * kChangesPerPush);
            // All clients' bodies have the same size, so whichever store lands last stands for all
            // of them.
            body_size = body.size();
            const auto sent = Clock::now();
            const Answer answer = connection->sync(body);
            if (answer.status == 503) {
                // Refused unread, so the relay closes the connection.
                ++refused;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // emplace closes the old connection before opening the new one. p stays unchanged,
                // so the same push is sent again.
                connection.emplace(port);
                continue;
            }
            // Refused attempts are left out of the latencies, so pushes= in the output counts
            // admitted pushes only.
            latencies.add(ms_since(sent));
            if (answer.status != 200)
                ++failures;
            ++p;
        }
    });
    // Taken before the sampler is stopped, so stopping it is not timed.
    const double seconds = ms_since(start) / 1000;
    done = true;
    sampler.join();
    // VmHWM is the kernel's peak resident size for the process. The 20 ms samples can miss a spike
    // that this still records.
    const auto hwm = status_kib(pid, "VmHWM");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto rss_after = status_kib(pid, "VmRSS");
    std::printf(
        "big clients=%d pushes=%zu body=%zuB refused503=%d failed=%d MB/s=%.0f p50=%.0fms "
        "rss start=%s peak(sampled)=%s VmHWM=%s after3s=%s\n",
        clients, latencies.count(), body_size.load(), refused.load(), failures.load(),
        static_cast<double>(latencies.count() * body_size.load()) / 1e6 / seconds,
        latencies.quantile(0.5), mib(rss_start).c_str(), mib(rss_peak).c_str(), mib(hwm).c_str(),
        mib(rss_after).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        die("usage: sync_load PORT push|pull|big [--clients N] [--pushes N] [--passes N] "
            "[--pid PID]");
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const std::string workload = argv[2];
    int clients = 1;
    int pushes = 0;
    int passes = 10;
    int pid = 0;
    // Options come as name and value pairs; a trailing name with no value is ignored.
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--clients") {
            clients = value;
        } else if (name == "--pushes") {
            pushes = value;
        } else if (name == "--passes") {
            passes = value;
        } else if (name == "--pid") {
            pid = value;
        } else {
            die("unknown option " + name);
        }
    }
    try {
        if (workload == "push") {
            push_workload(port, clients, pushes > 0 ? pushes : 40);
        } else if (workload == "pull") {
            pull_workload(port, clients, passes);
        } else if (workload == "big") {
            // Any clients value of 1 or less becomes 12, so big always runs at least 2 clients.
            big_workload(port, clients > 1 ? clients : 12, pushes > 0 ? pushes : 4, pid);
        } else {
            die("unknown workload " + workload);
        }
    } catch (const std::exception& e) {
        die(e.what());
    }
}
