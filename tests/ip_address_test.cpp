#include "ip_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik {
namespace {

std::string canonical_or_error(std::string_view text) {
    auto address = parse_ip_address(text);
    return address ? canonical_text(address.value()) : "error: " + address.error();
}

TEST(IpAddress, RefusesEverythingButABareLiteral) {
    const char* const refused[] = {
        // Not a literal at all, or a literal with something around it.
        "",
        " ",
        "localhost",
        "[::1]",
        "fe80::1%3",
        "fe80::1%eth0",
        "::1/128",
        "1.2.3.4:80",
        " 1.2.3.4",
        "1.2.3.4 ",
        "1.2.3.4\n",
        // IPv4: leading zeros, values over 255, short and long forms, stray dots, signs.
        "01.2.3.4",
        "1.2.3.04",
        "00.0.0.0",
        "1.2.3.000",
        "256.1.1.1",
        "1.2.3.1000",
        "127.1",
        "1.2.3",
        "1.2.3.4.5",
        "1..2.3",
        ".1.2.3.4",
        "1.2.3.4.",
        "+1.2.3.4",
        "1.2.3.-4",
        "0x7f.0.0.1",
        "4294967295",
        // IPv6: wrong group counts, two "::", stray colons, long or bad groups.
        ":",
        ":::",
        "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7:8::",
        "::1:2:3:4:5:6:7:8",
        "1::2::3",
        "1:::2",
        ":1::2",
        "1::2:",
        ":1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:8:",
        "12345::",
        "g::",
        "::-1",
        "::+1",
        // IPv6 with a dotted tail: only at the end, only as the last two groups, strict IPv4.
        "1.2.3.4::",
        "::1.2.3.4:5",
        "1:2:3:4:5:6:7:1.2.3.4",
        "1:2:3:4:5:1.2.3.4",
        "::ffff:1.2.3",
        "::ffff:01.2.3.4",
        "::ffff:256.0.0.1",
        "1:2:3:4:5:6:7::1.2.3.4",
        "::1.2.3.4.5",
        // Non-ASCII lookalikes of digits.
        "\xef\xbc\x91.2.3.4",
    };
    for (const char* text : refused) {
        const auto address = parse_ip_address(text);
        EXPECT_FALSE(address.ok())
            << '"' << text << "\" was accepted as " << canonical_text(address.value());
        if (!address.ok()) {
            EXPECT_FALSE(address.error().empty());
        }
    }
}

TEST(IpAddress, ReadsIpv4AsFourBytes) {
    const auto address = parse_ip_address("192.0.2.255");
    ASSERT_TRUE(address.ok());
    EXPECT_FALSE(address.value().is_v6);
    EXPECT_EQ(address.value().bytes[0], 192);
    EXPECT_EQ(address.value().bytes[1], 0);
    EXPECT_EQ(address.value().bytes[2], 2);
    EXPECT_EQ(address.value().bytes[3], 255);
    EXPECT_EQ(to_asio_address(address.value()), boost::asio::ip::make_address("192.0.2.255"));
}

TEST(IpAddress, CanonicalText) {
    struct Case {
        const char* input;
        const char* canonical;
    };
    const Case cases[] = {
        // IPv4 stays dotted decimal; a single "0" is fine.
        {"0.0.0.0", "0.0.0.0"},
        {"127.0.0.1", "127.0.0.1"},
        {"255.255.255.255", "255.255.255.255"},
        {"10.0.0.10", "10.0.0.10"},
        // Zero runs.
        {"::", "::"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"1::", "1::"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // of equal runs the first
        {"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"},      // the longer run wins, even when later
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group is not "::"
        {"2001:db8::1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
        {"0:1:0:0:0:1:0:0", "0:1::1:0:0"},
        // Case and leading zeros.
        {"2001:0DB8:00AB:000C::0001", "2001:db8:ab:c::1"},
        {"FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"fe80::1", "fe80::1"},
        // Dotted tails: "::ffff:a.b.c.d" only for IPv4-mapped, hex groups otherwise.
        {"::FFFF:10.0.0.1", "::ffff:10.0.0.1"},
        {"::ffff:a00:1", "::ffff:10.0.0.1"},
        {"0:0:0:0:0:ffff:0.0.0.0", "::ffff:0.0.0.0"},
        {"::1.2.3.4", "::102:304"},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"::ffff:0:10.0.0.1", "::ffff:0:a00:1"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},  // "::" for one group reads, but isn't written
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canonical_or_error(c.input), c.canonical) << "input " << c.input;
        // The canonical text reads back to the same address.
        const auto first = parse_ip_address(c.input);
        ASSERT_TRUE(first.ok()) << c.input;
        const auto again = parse_ip_address(canonical_text(first.value()));
        ASSERT_TRUE(again.ok()) << c.canonical;
        EXPECT_EQ(again.value(), first.value()) << c.input;
    }
}

TEST(IpAddress, AgreesWithAsioOnWhatBothAccept) {
    const char* const inputs[] = {"::",
                                  "::1",
                                  "2001:db8::1:0:0:1",
                                  "::ffff:10.0.0.1",
                                  "fe80::abcd:ef01",
                                  "1:2:3:4:5:6:7:8",
                                  "ff02::fb"};
    for (const char* text : inputs) {
        const auto ours = parse_ip_address(text);
        ASSERT_TRUE(ours.ok()) << text;
        EXPECT_TRUE(ours.value().is_v6);
        const auto asio = to_asio_address(ours.value());
        EXPECT_EQ(asio, boost::asio::ip::make_address(text)) << text;
        EXPECT_EQ(asio.to_v6().scope_id(), 0u);
    }
}

}  // namespace
}  // namespace tavik
