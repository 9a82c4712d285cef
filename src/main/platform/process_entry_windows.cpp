#include "platform/process_entry.hpp"

#include <cstddef>
#include <string>

#include "utf16.hpp"

// wmain rather than main: main would get the arguments converted to the ANSI code page, with
// every character outside it replaced by a guess.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        std::u16string text;
        for (const wchar_t* unit = argv[i]; *unit != L'\0'; ++unit)
            text.push_back(static_cast<char16_t>(*unit));
        arguments.push_back(tavik::utf8_from_utf16(text));
    }
    return tavik::platform::run_program(std::move(arguments));
}
