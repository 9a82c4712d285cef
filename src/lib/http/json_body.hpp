// Extraction of a JSON request body: the content-type test, then the whole body buffered under
// the request's limit, with the framework's plain-text rejections. Runs on the request's
// connection strand; the body is handed to the caller as bytes, not yet read as JSON.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "result.hpp"

namespace tavik::http {

inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// True when `value` names a JSON media type: application/json, or an application type whose
// subtype or +suffix is json, letter case ignored, parameters allowed.
bool is_json_content_type(std::string_view value);

// The body of a request whose content type is JSON, or the rejection to answer instead.
boost::asio::awaitable<Result<RequestBody, Response>> read_json_body(Request& request);

}  // namespace tavik::http
