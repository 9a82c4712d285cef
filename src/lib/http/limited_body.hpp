// A request body held whole in one block and refused as soon as more than its limit of bytes
// has arrived, however the head announced its length: a declared length or chunk size over the
// limit is not refused before the bytes themselves are in. The body type of the connection's
// parser; used on the connection's strand only.
#pragma once

#include <algorithm>
#include <cstdint>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include "request_body.hpp"

namespace tavik::http {

struct LimitedStringBody {
    struct value_type {
        RequestBody bytes;  // large bodies in pages that go back to the system when freed
        // Most bytes accepted; set before the body is read. Nothing is accepted until then.
        std::uint64_t limit = 0;
    };

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        // A declared length reserves at most the limit, so a large claim costs nothing until
        // its bytes arrive.
        void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
            if (length)
                body_.bytes.reserve(static_cast<std::size_t>(std::min(*length, body_.limit)));
            ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
            const std::size_t extra = boost::asio::buffer_size(buffers);
            if (extra > body_.limit - body_.bytes.size()) {
                ec = boost::beast::http::error::body_limit;
                return 0;
            }
            for (auto it = boost::asio::buffer_sequence_begin(buffers);
                 it != boost::asio::buffer_sequence_end(buffers); ++it) {
                const boost::asio::const_buffer piece = *it;
                body_.bytes.append(static_cast<const char*>(piece.data()), piece.size());
            }
            ec = {};
            return extra;
        }

        void finish(boost::system::error_code& ec) { ec = {}; }

      private:
        value_type& body_;
    };
};

}  // namespace tavik::http
