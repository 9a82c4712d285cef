/*
 * Parses host text as IPv4 dotted decimal or as IPv6, with "::" compression and an optional dotted
 * IPv4 tail, into 16 bytes plus an is_v6 flag, and prints it back in one canonical form.
 * parse_ip_address tries the strict IPv4 form first and only then IPv6. parse_v6 splits the text
 * at a single "::" and lets parse_groups read each side. canonical_text writes lowercase hex
 * without leading zeros, compresses the first longest run of two or more zero groups, and keeps
 * IPv4-mapped addresses in dotted form; to_asio_address hands the same bytes to Boost.Asio.
 */
#include "ip_address.hpp"

#include "ascii.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace tavik {
namespace {

constexpr std::string_view kSyntaxError = "invalid IP address syntax";

std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    std::size_t pos = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        // At most three digits are read per part, so value stays below 1000 and the 255 check
        // below cannot be passed by overflow; "256" is read whole and refused.
        while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - start;
        if (digits == 0 || value > 255)
            return std::nullopt;
        // A leading zero would read as octal to some parsers and as decimal to others.
        if (digits > 1 && text[start] == '0')
            return std::nullopt;
        out[part] = static_cast<std::uint8_t>(value);
    }
    // A fourth digit lands here too, so "1.2.3.1234" fails.
    if (pos != text.size())
        return std::nullopt;
    return out;
}

// The groups of one side of "::" (or of the whole text when there is none), as 16-bit values.
// Only the last field of the last side may be a dotted IPv4 address; it counts as two groups.
struct GroupList {
    std::array<std::uint16_t, 8> groups{};
    std::size_t count = 0;
};

// ipv4_tail_allowed is false for the side before "::", since an IPv4 tail can only end the
// address.
std::optional<GroupList> parse_groups(std::string_view text, bool ipv4_tail_allowed) {
    GroupList list;
    // An empty side is zero groups, which is how "::" at the start or end of the text is accepted.
    if (text.empty())
        return list;
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = std::min(text.find(':', pos), text.size());
        const std::string_view field = text.substr(pos, end - pos);
        const bool last = end == text.size();
        if (field.find('.') != std::string_view::npos) {
            if (!last || !ipv4_tail_allowed || list.count > 6)
                return std::nullopt;
            const auto v4 = parse_v4(field);
            if (!v4)
                return std::nullopt;
            list.groups[list.count++] = static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]);
            list.groups[list.count++] = static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]);
            return list;
        }
        // An empty field means two colons in a row or a colon at an end of this side, and it is
        // refused; the count check keeps the write within the eight slots.
        if (field.empty() || field.size() > 4 || list.count == 8)
            return std::nullopt;
        unsigned value = 0;
        for (char c : field) {
            const int digit = hex_digit_value(c);
            if (digit < 0)
                return std::nullopt;
            value = (value << 4) | static_cast<unsigned>(digit);
        }
        list.groups[list.count++] = static_cast<std::uint16_t>(value);
        if (last)
            return list;
        pos = end + 1;
    }
}

std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view text) {
    std::array<std::uint16_t, 8> groups{};
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        const auto all = parse_groups(text, true);
        // Without "::" there must be exactly eight groups, an IPv4 tail counting as two.
        if (!all || all->count != 8)
            return std::nullopt;
        groups = all->groups;
    } else {
        // Searching from gap + 1 also catches ":::".
        if (text.find("::", gap + 1) != std::string_view::npos)
            return std::nullopt;
        const auto head = parse_groups(text.substr(0, gap), false);
        const auto tail = parse_groups(text.substr(gap + 2), true);
        // "::" stands for at least one zero group.
        if (!head || !tail || head->count + tail->count > 7)
            return std::nullopt;
        for (std::size_t i = 0; i < head->count; ++i)
            groups[i] = head->groups[i];
        // The tail is aligned to the end and the groups between stay zero: "1::2" becomes
        // 1,0,0,0,0,0,0,2, and "::" alone becomes all zeros.
        for (std::size_t i = 0; i < tail->count; ++i) {
            groups[8 - tail->count + i] = tail->groups[i];
        }
    }
    std::array<std::uint8_t, 16> bytes{};
    // Each group is split into two bytes, high byte first.
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    return bytes;
}

void append_dotted(std::string& out, const std::uint8_t* four) {
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            out.push_back('.');
        out.append(std::to_string(four[i]));
    }
}

void append_hex_group(std::string& out, unsigned group) {
    static constexpr char kDigits[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (group >> shift) & 0xF;
        // Leading zero digits are dropped, but the last digit is always written, so 0 prints "0"
        // and 0x00a0 prints "a0".
        if (digit != 0 || started || shift == 0) {
            out.push_back(kDigits[digit]);
            started = true;
        }
    }
}

}  // namespace

Result<IpAddress, std::string> parse_ip_address(std::string_view text) {
    IpAddress address;
    if (const auto v4 = parse_v4(text)) {
        for (std::size_t i = 0; i < 4; ++i)
            address.bytes[i] = (*v4)[i];
        return address;
    }
    if (const auto v6 = parse_v6(text)) {
        address.is_v6 = true;
        address.bytes = *v6;
        return address;
    }
    return Err{std::string(kSyntaxError)};
}

std::string canonical_text(const IpAddress& address) {
    const auto& b = address.bytes;
    std::string out;
    if (!address.is_v6) {
        append_dotted(out, b.data());
        return out;
    }
    bool mapped = b[10] == 0xFF && b[11] == 0xFF;
    for (std::size_t i = 0; i < 10; ++i)
        mapped = mapped && b[i] == 0;
    if (mapped) {
        out = "::ffff:";
        append_dotted(out, b.data() + 12);
        return out;
    }
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i)
        groups[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
    // The first longest run of at least two zero groups; a strictly longer run replaces it.
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    // Example: groups 1,0,0,2,0,0,3,4 compress only the first of the two equal runs, giving
    // "1::2:0:0:3:4"; a run reaching the end gives "1::".
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            out.append("::");
            i += best_length - 1;
            continue;
        }
        // The group right after "::" takes no colon of its own.
        if (i > 0 && i != best_start + best_length)
            out.push_back(':');
        append_hex_group(out, groups[i]);
    }
    return out;
}

boost::asio::ip::address to_asio_address(const IpAddress& address) {
    if (!address.is_v6) {
        return boost::asio::ip::address_v4(boost::asio::ip::address_v4::bytes_type{
            address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]});
    }
    boost::asio::ip::address_v6::bytes_type bytes{};
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = address.bytes[i];
    // Scope id 0: '%' is no hex digit, so the parsed text never carries a zone.
    return boost::asio::ip::address_v6(bytes, 0);
}

}  // namespace tavik
