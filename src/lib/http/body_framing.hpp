// Whether a request head gives its body a length that can be trusted. A body whose end is
// uncertain could pass its bytes off as the next request on the connection, so such a head is
// refused and its connection ended. Pure functions of the parsed head; any thread.
#pragma once

#include <boost/beast/http/fields.hpp>

namespace tavik::http {

// True for a head without `transfer-encoding`, and for an HTTP/1.1 head whose transfer codings
// end in exactly one `chunked`, which must be the last coding and carry no parameter, and which
// the parser took for chunked as well (`parsed_as_chunked`). False for anything else: codings
// whose last member is not that one `chunked`, and any transfer coding on HTTP/1.0.
bool body_framing_is_sound(const boost::beast::http::fields& headers, unsigned version,
                           bool parsed_as_chunked);

}  // namespace tavik::http
