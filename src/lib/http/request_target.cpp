#include "http/request_target.hpp"

#include "ascii.hpp"

namespace tavik::http {
namespace {

// Where the path of an absolute-form target begins, just after its authority; npos when
// `target` is not one.
std::size_t after_authority(std::string_view target) {
    const std::size_t colon = target.find("://");
    if (colon == std::string_view::npos)
        return std::string_view::npos;
    const std::string_view scheme = target.substr(0, colon);
    if (!iequals_ascii(scheme, "http"))
        return std::string_view::npos;  // the relay serves plain HTTP and nothing else
    const std::size_t authority = colon + 3;
    const std::size_t end = target.find_first_of("/?", authority);
    const std::size_t stop = end == std::string_view::npos ? target.size() : end;
    if (stop == authority)
        return std::string_view::npos;  // no host: not a target we can route
    return stop;
}

}  // namespace

std::string_view target_path(std::string_view target) {
    const std::size_t start = after_authority(target);
    if (start == std::string_view::npos)
        return target.substr(0, target.find('?'));
    target.remove_prefix(start);
    const std::string_view path = target.substr(0, target.find('?'));
    return path.empty() ? std::string_view("/") : path;
}

}  // namespace tavik::http
