/*
 * Reads a sync request from a JSON body with the json cursor helpers, and writes the sync answer.
 * read_sync_request_body looks at the first non-blank byte and picks the object form or the array
 * form. Both fill one SyncRequest through read_member, which reads each member by its rule and
 * puts that member's path on any error. The object form records the known members it has met in a
 * bit set, to refuse duplicates and report missing ones. On success the body moves into the
 * request, whose texts are views into it.
 */
#include "sync_body.hpp"

#include <array>

#include "json/cursor.hpp"
#include "json/fault.hpp"
#include "json/member_readers.hpp"
#include "json/punctuation.hpp"
#include "json/skip_value.hpp"
#include "json/string_reader.hpp"
#include "json/value_found.hpp"

namespace tavik {
namespace {

using json::Cursor;
using json::Fault;
using json::Path;
using json::PathSegment;
using json::ReadError;

// The four members in their order: the order of the array form and of the missing-member test.
enum class Member : unsigned { space, device_id, since, changes, unknown };

// Ordered like Member, so an index into this array converts to its member by a cast.
constexpr std::array<std::string_view, 4> kMemberKeys = {"space", "deviceId", "since", "changes"};

constexpr unsigned bit(Member member) {
    // Example: since has value 2 and maps to bit 4.
    return 1u << static_cast<unsigned>(member);
}

std::string expecting_sync_request() {
    std::string text;
    sync_request_expecting(text);
    return text;
}

Path single(PathSegment segment) {
    Path path;
    path.segments.push_back(std::move(segment));
    return path;
}

// Reads one member's value by its rule; errors carry `path`, the member's own.
Result<Ok, ReadError> read_member(Cursor& cursor, Member member, SyncRequest& request,
                                  const Path& path) {
    // Starts as Ok, so a branch that stores its value without error leaves it untouched.
    Result<Ok, Fault> read = Ok{};
    switch (member) {
        case Member::space:
            read = json::read_string_value(cursor, request.space);
            break;
        case Member::device_id:
            read = json::read_string_value(cursor, request.device_id);
            break;
        case Member::since: {
            auto since = json::read_i64_value(cursor);
            if (since) {
                request.since = since.value();
            } else {
                read = Err{std::move(since).error()};
            }
            break;
        }
        case Member::changes: {
            // Its errors are already ReadErrors built with `path` and are returned as they are;
            // only the other branches' faults get the path below.
            auto changes = read_change_list(cursor, path);
            if (!changes)
                return Err{std::move(changes).error()};
            request.changes = std::move(changes).value();
            break;
        }
        case Member::unknown:
            // An unknown member's value is passed over and not kept.
            read = json::skip_value(cursor);
            break;
    }
    if (!read)
        return Err{std::move(read).error().at(path, cursor)};
    return Ok{};
}

Result<SyncRequest, ReadError> read_object_form(Cursor& cursor) {
    const auto fail = [&](Fault fault, Path path) {
        return Err{std::move(fault).at(std::move(path), cursor)};
    };
    // Steps past the opening brace that read_sync_request_body has already seen.
    cursor.advance();
    SyncRequest request;
    unsigned met = 0;
    std::string key;
    for (bool first = true;; first = false) {
        auto more = json::next_object_key(cursor, first);
        if (!more)
            return fail(std::move(more).error(), single(PathSegment::unknown_key()));
        if (!more.value())
            break;
        auto read_key = json::read_string(cursor, key);
        if (!read_key)
            return fail(std::move(read_key).error(), single(PathSegment::unknown_key()));
        const auto member = static_cast<Member>(json::index_of_key(kMemberKeys, key));
        if (member != Member::unknown) {
            // A known key seen twice is refused at once; a repeated unknown key is skipped each
            // time.
            if ((met & bit(member)) != 0) {
                json::pass_repeated_key(cursor);
                // An empty path places whole-object errors at the object itself.
                return fail(Fault::data(json::duplicate_field_text(key), cursor.offset()), {});
            }
            met |= bit(member);
        }
        const Path path = single(PathSegment::member(key));
        auto colon = json::pass_colon(cursor);
        if (!colon)
            return fail(std::move(colon).error(), path);
        auto value = read_member(cursor, member, request, path);
        if (!value)
            return Err{std::move(value).error()};
    }
    cursor.advance();
    // changes is left out of this check: when absent, request.changes stays empty. Example:
    // {"space":"a","since":1} fails on deviceId.
    for (Member member : {Member::space, Member::device_id, Member::since}) {
        if ((met & bit(member)) == 0) {
            return fail(
                Fault::data(json::missing_field_text(kMemberKeys[static_cast<unsigned>(member)]),
                            cursor.offset()),
                {});
        }
    }
    return request;
}

Result<SyncRequest, ReadError> read_array_form(Cursor& cursor) {
    const auto fail = [&](Fault fault, Path path) {
        return Err{std::move(fault).at(std::move(path), cursor)};
    };
    cursor.advance();
    SyncRequest request;
    // Positions 0 to 3 convert straight to Member through the cast, in kMemberKeys' order.
    for (unsigned position = 0; position < kMemberKeys.size(); ++position) {
        auto more = json::next_array_value(cursor, position == 0);
        if (!more)
            return fail(std::move(more).error(), {});
        // The array closed early. After three values the request is complete without changes; a
        // shorter array is refused with the count read so far. Example: ["s","d"] closes at
        // position 2 and fails with length 2.
        if (!more.value()) {
            cursor.advance();
            // Without the fourth value the request carries no changes.
            if (position == 3)
                return request;
            return fail(Fault::data(json::invalid_length_text(
                                        position, expecting_sync_request() + " with 4 elements"),
                                    cursor.offset()),
                        {});
        }
        auto value = read_member(cursor, static_cast<Member>(position), request,
                                 single(PathSegment::element(position)));
        if (!value)
            return Err{std::move(value).error()};
    }
    // Four values have been read, so the array must end here.
    auto closed = json::close_fixed_array(cursor);
    if (!closed)
        return fail(std::move(closed).error(), {});
    return request;
}

}  // namespace

void sync_request_expecting(std::string& sink) {
    sink += "struct SyncRequest";
}

Result<SyncRequest, ReadError> read_sync_request_body(RequestBody body) {
    Cursor cursor(body.data(), body.size());
    // Returns the first non-blank byte, or kEndOfBody when nothing but blanks remains.
    const int first = cursor.skip_whitespace();
    if (first != '{' && first != '[') {
        // A blank body ended where a value was due, which is a syntax error; any other leading
        // byte is reported as the wrong type for a struct SyncRequest.
        Fault fault = first == json::kEndOfBody
                          ? Fault::syntax(json::SyntaxText::eof_value, cursor.offset())
                          : json::invalid_type_at(cursor, expecting_sync_request());
        return Err{std::move(fault).at({}, cursor)};
    }
    auto read = first == '{' ? read_object_form(cursor) : read_array_form(cursor);
    if (read) {
        // Moving the body keeps its bytes where they are, so the views stay good.
        read.value().body = std::move(body);
    }
    return read;
}

Result<SyncRequest, ReadError> read_sync_request_body(std::string_view body) {
    return read_sync_request_body(RequestBody(body));
}

BodyRejection reject_reading_error(const json::ReadError& error) {
    if (error.category == json::ErrorCategory::data) {
        return {422, "Failed to deserialize the JSON body into the target type: " + error.render()};
    }
    return {400, "Failed to parse the request body as JSON: " + error.render()};
}

namespace {

// What the answer takes when no text needs escaping (an upper bound on the numbers' digits),
// so that a page of up to 2 MiB is written into one block: growing it by doubling would copy
// the text again at each step, and every large step is fresh memory the system must fault in.
std::size_t unescaped_answer_size(const SyncResponse& response) {
    // The keys, brackets and the cursor: `{"cursor":`, `,"changes":[`, `],"hasMore":false}`.
    std::size_t size = 64;
    // Example: one row with entity 4, key 3, device_id 5 and a 10-byte payload adds 99 + 22 = 121,
    // so 185 bytes are reserved in all.
    for (const ChangeRow& row : response.changes) {
        // The row's fixed bytes (65), four texts' quotes, the longest number, `false` and the
        // comma.
        size += 65 + 8 + 20 + 5 + 1 + row.entity.size() + row.key.size() + row.device_id.size() +
                (row.payload ? row.payload->size() : 4);
    }
    return size;
}

}  // namespace

std::string write_sync_response(const SyncResponse& response) {
    std::string out;
    // Escaped text can still exceed the reserve; the string then grows as usual.
    out.reserve(unescaped_answer_size(response));
    out.append("{\"cursor\":");
    append_json_integer(out, response.cursor);
    out.append(",\"changes\":[");
    // A comma goes before every row except the first.
    bool first = true;
    for (const ChangeRow& row : response.changes) {
        if (!first)
            out.push_back(',');
        first = false;
        append_change_json(out, row);
    }
    out.append(response.has_more ? "],\"hasMore\":true}" : "],\"hasMore\":false}");
    return out;
}

}  // namespace tavik
