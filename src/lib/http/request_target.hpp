// The path that routing compares, taken from a request target as it came on the request line.
// Pure function; any thread.
#pragma once

#include <string_view>

namespace tavik::http {

// The path of `target` without its query string. An absolute-form target
// ("http://host:port/path?query", "http" in any letter case, a non-empty authority)
// gives its path, "/" when it has none; every other form (origin, authority, asterisk) is
// taken as it stands, up to its query string.
std::string_view target_path(std::string_view target);

}  // namespace tavik::http
