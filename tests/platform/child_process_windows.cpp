#include "child_process.hpp"

#include <windows.h>

#include <psapi.h>

#include <string_view>
#include <thread>

namespace tavik::test {
namespace {

HANDLE handle_of(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
std::intptr_t value_of(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// UTF-8 to UTF-16, an encoded surrogate (0xED 0xA0..0xBF ..) passing as that surrogate, so a
// test can hand the child a command line that is not valid Unicode. Other invalid bytes cannot
// be said in UTF-16: the start fails rather than guess.
std::optional<std::wstring> utf16_from_utf8(std::string_view text) {
    std::wstring out;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char b0 = byte(i);
        std::size_t length = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > text.size() || b0 > 0xF4)
            return std::nullopt;
        char32_t c = length == 1 ? b0 : b0 & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[length] || c > 0x10FFFF)
            return std::nullopt;
        i += length;
        if (c >= 0x10000) {
            out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

// One argument as the C runtime's command-line reader reads it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line.append(argument);
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes double only before a quote, which is itself escaped.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        line.push_back(c);
        backslashes = 0;
    }
    line.append(2 * backslashes, L'\\');
    line.push_back(L'"');
}

// Reads what one pipe holds now, without blocking; closes it at its end. True when bytes came.
bool drain(std::intptr_t& pipe, std::string& into) {
    if (pipe < 0)
        return false;
    DWORD available = 0;
    if (!::PeekNamedPipe(handle_of(pipe), nullptr, 0, nullptr, &available, nullptr)) {
        ::CloseHandle(handle_of(pipe));
        pipe = -1;
        return false;
    }
    if (available == 0)
        return false;
    char chunk[4096];
    DWORD n = 0;
    const DWORD wanted = available < sizeof chunk ? available : DWORD{sizeof chunk};
    if (!::ReadFile(handle_of(pipe), chunk, wanted, &n, nullptr) || n == 0)
        return false;
    into.append(chunk, n);
    return true;
}

}  // namespace

int abort_exit_status() {
    return 3;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::string workdir,
                           BeforeExec before_exec) {
    if (before_exec)
        return;  // nothing can run between start and the program here: the test is wrong
    std::wstring line;
    for (const std::string& argument : argv) {
        const auto wide = utf16_from_utf8(argument);
        if (!wide)
            return;
        if (!line.empty())
            line.push_back(L' ');
        append_quoted(line, *wide);
    }
    const auto program = utf16_from_utf8(argv.at(0));
    const auto directory = utf16_from_utf8(workdir);
    if (!program || !directory)
        return;

    // Only the child's ends are inheritable, and only until the child has them.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!::CreatePipe(&out_read, &out_write, &inheritable, 0))
        return;
    if (!::CreatePipe(&err_read, &err_write, &inheritable, 0)) {
        ::CloseHandle(out_read);
        ::CloseHandle(out_write);
        return;
    }
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    // No standard input, as in CI.
    HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessW(
        program->c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
        directory->empty() ? nullptr : directory->c_str(), &startup, &started);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (input != INVALID_HANDLE_VALUE)
        ::CloseHandle(input);
    out_ = value_of(out_read);
    err_ = value_of(err_read);
    if (!ok)
        return;
    ::CloseHandle(started.hThread);
    process_ = value_of(started.hProcess);
    pid_ = started.dwProcessId;
}

ChildProcess::~ChildProcess() {
    kill();
    if (out_ >= 0)
        ::CloseHandle(handle_of(out_));
    if (err_ >= 0)
        ::CloseHandle(handle_of(err_));
    if (process_ >= 0)
        ::CloseHandle(handle_of(process_));
}

long long ChildProcess::pid() const {
    return pid_;
}

std::optional<std::uint64_t> ChildProcess::peak_resident_bytes() const {
    PROCESS_MEMORY_COUNTERS counters{};
    if (process_ < 0 || !::K32GetProcessMemoryInfo(handle_of(process_), &counters, sizeof counters))
        return std::nullopt;
    return counters.PeakWorkingSetSize;
}

bool ChildProcess::poll_exit() {
    // A child that never started reads as one that ended at once with the shell's 127.
    if (process_ < 0) {
        exited_ = true;
        status_ = 127;
        return true;
    }
    if (::WaitForSingleObject(handle_of(process_), 0) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    ::GetExitCodeProcess(handle_of(process_), &code);
    exited_ = true;
    status_ = static_cast<int>(code);
    return true;
}

void ChildProcess::kill() {
    if (process_ >= 0 && !exited_) {
        ::TerminateProcess(handle_of(process_), 1);
        ::WaitForSingleObject(handle_of(process_), INFINITE);
        exited_ = true;
        status_ = 1;
    }
}

bool ChildProcess::pump(std::chrono::steady_clock::time_point deadline) {
    // Anonymous pipes cannot be waited on together, so they are looked at in turn.
    for (;;) {
        if (out_ < 0 && err_ < 0)
            return false;
        bool any = drain(out_, stdout_);
        any |= drain(err_, stderr_);
        if (any)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace tavik::test
