// IP address literals as the command line accepts them: a strict reader of our own (dotted-decimal
// IPv4 and the IPv6 text forms, nothing looser), the canonical text, and the Asio form for binding.
// Plain values with no shared state: any thread may call these.
#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace tavik {

struct IpAddress {
    bool is_v6 = false;
    // Network byte order. An IPv4 address uses the first four bytes; the rest stay zero.
    std::array<std::uint8_t, 16> bytes{};

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Reads the whole of `text` as one address literal. Accepted: IPv4 as exactly four decimal numbers
// of one to three digits, each at most 255, none of two or three digits starting with "0"; or IPv6
// as eight groups of one to four hex digits, or fewer with exactly one "::", the last two groups
// optionally written as such an IPv4 address. No brackets, zone index, prefix length or blanks.
// The error is a description of the failure for the user.
Result<IpAddress, std::string> parse_ip_address(std::string_view text);

// IPv4 as dotted decimal; IPv6 as RFC 5952 text: lower-case groups without leading zeros, the
// first longest run of two or more zero groups as "::", and "::ffff:a.b.c.d" for IPv4-mapped.
// The result always reads back through parse_ip_address to the same address.
std::string canonical_text(const IpAddress& address);

// The same address for Asio; an IPv6 address gets scope 0.
boost::asio::ip::address to_asio_address(const IpAddress& address);

}  // namespace tavik
