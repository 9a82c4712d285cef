// Reading sync request bodies and writing sync answers: the exact status and answer text for a
// body that does not read, the values of one that does, and the answer's bytes.
#include "sync_body.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {
namespace {

// What the relay answers for a body: 200 with no text when it reads, else the rejection.
BodyRejection answer_for(std::string_view body) {
    // Runs the real reader. Success maps to 200 with empty text; otherwise the error's category
    // picks 400 or 422 in reject_reading_error.
    auto read = read_sync_request_body(body);
    if (read.ok())
        return {200, ""};
    return reject_reading_error(read.error());
}

// One row of the table: the raw body bytes plus the exact status and answer text expected.
// string_view lets bodies hold bytes such as 0xFF or raw control characters without a copy.
struct BodyCase {
    const char* name;
    std::string_view body;
    // 400 for a syntax fault, 422 for JSON that parses but does not fit SyncRequest, 200 when
    // reading succeeds. A skipped unknown member is only checked for grammar, so 1e400 there still
    // gives 200.
    std::uint16_t status;
    std::string_view answer;
};

// clang-format off
constexpr BodyCase kBodyCases[] = {
    {"empty", "",
     400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
    {"whitespace only", " \t\r\n",
     400, "Failed to parse the request body as JSON: EOF while parsing a value at line 2 column 0"},
    {"empty object", "{}",
     422, "Failed to deserialize the JSON body into the target type: missing field `space` at line 1 column 2"},
    {"empty object over two lines", "{\n}",
     422, "Failed to deserialize the JSON body into the target type: missing field `space` at line 2 column 1"},
    {"empty array", "[]",
     422, "Failed to deserialize the JSON body into the target type: invalid length 0, expected struct SyncRequest with 4 elements at line 1 column 2"},
    {"null", "null",
     422, "Failed to deserialize the JSON body into the target type: invalid type: null, expected struct SyncRequest at line 1 column 4"},
    {"false", "false",
     422, "Failed to deserialize the JSON body into the target type: invalid type: boolean `false`, expected struct SyncRequest at line 1 column 5"},
    {"integer", "5",
     422, "Failed to deserialize the JSON body into the target type: invalid type: integer `5`, expected struct SyncRequest at line 1 column 1"},
    {"negative integer", "-5",
     422, "Failed to deserialize the JSON body into the target type: invalid type: integer `-5`, expected struct SyncRequest at line 1 column 2"},
    {"string", "\"x\\\"y\"",
     422, "Failed to deserialize the JSON body into the target type: invalid type: string \"x\\\"y\", expected struct SyncRequest at line 1 column 6"},
    {"misspelt literal", "nulx",
     400, "Failed to parse the request body as JSON: expected ident at line 1 column 4"},
    {"cut-off literal", "tru",
     400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 3"},
    {"closing bracket", " ]",
     400, "Failed to parse the request body as JSON: expected value at line 1 column 2"},
    {"space and since without deviceId", "{\"space\":\"a\",\"since\":1}",
     422, "Failed to deserialize the JSON body into the target type: missing field `deviceId` at line 1 column 23"},
    {"space missing whatever else is", "{\"deviceId\":\"b\"}",
     422, "Failed to deserialize the JSON body into the target type: missing field `space` at line 1 column 16"},
    {"space missing", "{\"since\":1}",
     422, "Failed to deserialize the JSON body into the target type: missing field `space` at line 1 column 11"},
    {"deviceId in other case is unknown", "{\"space\":\"a\",\"deviceid\":\"b\",\"since\":1}",
     422, "Failed to deserialize the JSON body into the target type: missing field `deviceId` at line 1 column 38"},
    {"escaped key counts", "{\"space\":\"a\",\"deviceId\":\"b\",\"\\u0073ince\":1}",
     200, ""},
    {"escaped key repeated", "{\"space\":\"a\",\"\\u0073pace\":\"b\"}",
     422, "Failed to deserialize the JSON body into the target type: duplicate field `space` at line 1 column 25"},
    {"repeated key then whitespace", "{\"space\":\"a\",\"space\" \n :\"b\"}",
     422, "Failed to deserialize the JSON body into the target type: duplicate field `space` at line 2 column 1"},
    {"repeated unknown keys", "{\"x\":1,\"x\":[2],\"space\":\"a\",\"x\":{},\"deviceId\":\"b\",\"since\":1}",
     200, ""},
    {"after closing brace", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1} trailing {",
     200, ""},
    {"array form three values", "[\"a\",\"b\",-5]",
     200, ""},
    {"array form five values", "[\"a\",\"b\",1,[],{}]",
     400, "Failed to parse the request body as JSON: trailing characters at line 1 column 15"},
    {"array form comma then end", "[\"a\",\"b\",1,[] , ]",
     400, "Failed to parse the request body as JSON: trailing comma at line 1 column 17"},
    {"array form fourth value then end", "[\"a\",\"b\",1,[]",
     400, "Failed to parse the request body as JSON: EOF while parsing a list at line 1 column 13"},
    {"array form two values", "[\n\"a\",\n\"b\"\n]",
     422, "Failed to deserialize the JSON body into the target type: invalid length 2, expected struct SyncRequest with 4 elements at line 4 column 1"},
    {"array form missing comma", "[\"a\" \"b\"]",
     400, "Failed to parse the request body as JSON: expected `,` or `]` at line 1 column 6"},
    {"array form comma then end of body", "[\"a\",",
     400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 5"},
    {"array form changes null", "[\"a\",\"b\",1,null]",
     422, "Failed to deserialize the JSON body into the target type: [3]: invalid type: null, expected a sequence at line 1 column 15"},
    {"array form space not string", "[5,\"b\",1]",
     422, "Failed to deserialize the JSON body into the target type: [0]: invalid type: integer `5`, expected a string at line 1 column 2"},
    {"array form since string", "[\"a\",\"b\",\"1\"]",
     422, "Failed to deserialize the JSON body into the target type: [2]: invalid type: string \"1\", expected i64 at line 1 column 12"},
    {"space integer", "{\"space\":5}",
     422, "Failed to deserialize the JSON body into the target type: space: invalid type: integer `5`, expected a string at line 1 column 10"},
    {"space array", "{\"space\":[1]}",
     422, "Failed to deserialize the JSON body into the target type: space: invalid type: sequence, expected a string at line 1 column 9"},
    // Escaped line feeds are decoded in place; the place of a later fault is in the body as sent.
    {"fault after escaped line feeds", "{\"space\":\"a\\nb\\nc\",\"deviceId\":5}",
     422, "Failed to deserialize the JSON body into the target type: deviceId: invalid type: integer `5`, expected a string at line 1 column 31"},
    {"fault after escaped and sent line feeds", "{\n\"space\":\"x\\ny\",\n\"deviceId\":5}",
     422, "Failed to deserialize the JSON body into the target type: deviceId: invalid type: integer `5`, expected a string at line 3 column 12"},
    {"fault in changes after an escaped payload", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[[\"e\",\"k\",\"p\\nq\\u000a\",1,false,\"\"],\n [\"e\",2]]}",
     422, "Failed to deserialize the JSON body into the target type: changes[1][1]: invalid type: integer `2`, expected a string at line 2 column 7"},
    {"space repeated", "{\"space\":\"a\",\"space\":\"b\"}",
     422, "Failed to deserialize the JSON body into the target type: duplicate field `space` at line 1 column 20"},
    {"deviceId null", "{\"space\":\"a\",\"deviceId\":null}",
     422, "Failed to deserialize the JSON body into the target type: deviceId: invalid type: null, expected a string at line 1 column 28"},
    {"since float", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1.5}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid type: floating point `1.5`, expected i64 at line 1 column 39"},
    {"since minus zero", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":-0}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid type: floating point `-0.0`, expected i64 at line 1 column 38"},
    {"since whole float", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1.0}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid type: floating point `1.0`, expected i64 at line 1 column 39"},
    {"since exponent", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":25E-1}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid type: floating point `2.5`, expected i64 at line 1 column 41"},
    {"since small float", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1e-7}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid type: floating point `0.0000001`, expected i64 at line 1 column 40"},
    {"since 2^63", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":9223372036854775808}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 55"},
    {"since 2^64-1", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":18446744073709551615}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid value: integer `18446744073709551615`, expected i64 at line 1 column 56"},
    {"since below i64", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":-9223372036854775809}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 56"},
    {"since i64 min", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":-9223372036854775808}",
     200, ""},
    {"since negative", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":-5}",
     200, ""},
    {"since true", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":true}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid type: boolean `true`, expected i64 at line 1 column 40"},
    {"since object", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":{}}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid type: map, expected i64 at line 1 column 36"},
    {"changes null", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":null}",
     422, "Failed to deserialize the JSON body into the target type: changes: invalid type: null, expected a sequence at line 1 column 52"},
    {"changes object", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":{\"a\":1}}",
     422, "Failed to deserialize the JSON body into the target type: changes: invalid type: map, expected a sequence at line 1 column 48"},
    {"changes empty", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[]}",
     200, ""},
    {"changes absent", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1}",
     200, ""},
    {"cut-off string", "{\"space\":\"a",
     400, "Failed to parse the request body as JSON: space: EOF while parsing a string at line 1 column 11"},
    {"eof after colon", "{\"space\":",
     400, "Failed to parse the request body as JSON: space: EOF while parsing a value at line 1 column 9"},
    {"eof after comma in object", "{\"space\":\"a\",",
     400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 13"},
    {"eof in open list", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[",
     400, "Failed to parse the request body as JSON: changes: EOF while parsing a list at line 1 column 49"},
    {"eof in object", "{\"space\":\"a\"\n",
     400, "Failed to parse the request body as JSON: EOF while parsing an object at line 2 column 0"},
    {"eof after key", "{\"space\"",
     400, "Failed to parse the request body as JSON: space: EOF while parsing an object at line 1 column 8"},
    {"eof after brace", "{",
     400, "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
    {"eof in hex escape", "{\"space\":\"\\u12",
     400, "Failed to parse the request body as JSON: space: EOF while parsing a string at line 1 column 14"},
    {"eof after backslash", "{\"space\":\"\\",
     400, "Failed to parse the request body as JSON: space: EOF while parsing a string at line 1 column 11"},
    {"eof in key", "{\"spa",
     400, "Failed to parse the request body as JSON: EOF while parsing a string at line 1 column 5"},
    {"expected colon", "{\"space\" \"a\"}",
     400, "Failed to parse the request body as JSON: space: expected `:` at line 1 column 10"},
    {"expected colon unknown key", "{\"zzz\"=1}",
     400, "Failed to parse the request body as JSON: zzz: expected `:` at line 1 column 7"},
    {"expected comma or bracket", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"} {\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"}]}",
     400, "Failed to parse the request body as JSON: changes: expected `,` or `]` at line 1 column 134"},
    {"expected comma or brace", "{\"space\":\"a\" \"deviceId\":\"b\"}",
     400, "Failed to parse the request body as JSON: expected `,` or `}` at line 1 column 14"},
    {"expected comma or brace in row", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\" \"key\":\"k\"}]}",
     400, "Failed to parse the request body as JSON: changes[0].?: expected `,` or `}` at line 1 column 64"},
    {"expected ident", "{\"space\":tru}",
     400, "Failed to parse the request body as JSON: space: expected ident at line 1 column 13"},
    {"expected ident in skipped value", "{\"x\":[nul]}",
     400, "Failed to parse the request body as JSON: x: expected ident at line 1 column 10"},
    {"expected value", "{\"space\":]",
     400, "Failed to parse the request body as JSON: space: expected value at line 1 column 10"},
    {"expected value capital", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":True}",
     400, "Failed to parse the request body as JSON: since: expected value at line 1 column 37"},
    {"key must be a string", "{5:1}",
     400, "Failed to parse the request body as JSON: key must be a string at line 1 column 2"},
    {"key must be a string after comma", "{\"space\":\"a\",true}",
     400, "Failed to parse the request body as JSON: key must be a string at line 1 column 14"},
    {"trailing comma in object", "{\"space\":\"a\",}",
     400, "Failed to parse the request body as JSON: trailing comma at line 1 column 14"},
    {"trailing comma in changes", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},]}",
     400, "Failed to parse the request body as JSON: changes: trailing comma at line 1 column 134"},
    {"trailing comma in row array", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[[\"e\",\"k\",null,1,false,\"d\",]]}",
     400, "Failed to parse the request body as JSON: changes[0]: trailing comma at line 1 column 76"},
    {"trailing comma in skipped array", "{\"x\":[1,2,]}",
     400, "Failed to parse the request body as JSON: x: trailing comma at line 1 column 11"},
    {"trailing comma in skipped object", "{\"x\":{\"a\":1,}}",
     400, "Failed to parse the request body as JSON: x: trailing comma at line 1 column 13"},
    {"trailing characters in row array", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[[\"e\",\"k\",null,1,false,\"d\",1]]}",
     400, "Failed to parse the request body as JSON: changes[0]: trailing characters at line 1 column 76"},
    {"trailing characters no comma", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[[\"e\",\"k\",null,1,false,\"d\" 1]]}",
     400, "Failed to parse the request body as JSON: changes[0]: trailing characters at line 1 column 76"},
    {"invalid number minus", "{\"space\":-x}",
     400, "Failed to parse the request body as JSON: space: invalid number at line 1 column 11"},
    {"invalid number leading zero", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":007}",
     400, "Failed to parse the request body as JSON: since: invalid number at line 1 column 38"},
    {"invalid number point", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1.e5}",
     400, "Failed to parse the request body as JSON: since: invalid number at line 1 column 39"},
    {"invalid number exponent", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1e+}",
     400, "Failed to parse the request body as JSON: since: invalid number at line 1 column 40"},
    {"eof in number exponent", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1e",
     400, "Failed to parse the request body as JSON: since: EOF while parsing a value at line 1 column 38"},
    {"eof in skipped number", "{\"x\":-",
     400, "Failed to parse the request body as JSON: x: EOF while parsing a value at line 1 column 6"},
    {"number out of range", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1e400}",
     400, "Failed to parse the request body as JSON: since: number out of range at line 1 column 41"},
    {"number out of range negative", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":-1.5e309}",
     400, "Failed to parse the request body as JSON: since: number out of range at line 1 column 44"},
    {"tiny number is zero", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1e-400}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid type: floating point `0.0`, expected i64 at line 1 column 42"},
    {"huge exponent of zero", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":-0.0e99999999999999999999}",
     422, "Failed to deserialize the JSON body into the target type: since: invalid type: floating point `-0.0`, expected i64 at line 1 column 61"},
    {"out of range skipped", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"x\":1e400}",
     200, ""},
    {"control character", "{\"space\":\"a\tb\"}",
     400, "Failed to parse the request body as JSON: space: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
    {"control character in key", "{\"sp\x01""ace\":\"a\"}",
     400, "Failed to parse the request body as JSON: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
    {"line feed in string", "{\"space\":\"a\nb\"}",
     400, "Failed to parse the request body as JSON: space: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"invalid escape", "{\"space\":\"\\x\"}",
     400, "Failed to parse the request body as JSON: space: invalid escape at line 1 column 12"},
    {"invalid hex digit", "{\"space\":\"\\u12g4\"}",
     400, "Failed to parse the request body as JSON: space: invalid escape at line 1 column 15"},
    {"invalid escape in skipped string", "{\"x\":[\"\\a\"]}",
     400, "Failed to parse the request body as JSON: x: invalid escape at line 1 column 9"},
    {"invalid utf-8", "{\"space\":\"\xff""\"}",
     400, "Failed to parse the request body as JSON: space: invalid unicode code point at line 1 column 12"},
    {"invalid utf-8 in skipped string", "{\"x\":\"ok \xc3""(\"}",
     400, "Failed to parse the request body as JSON: x: invalid unicode code point at line 1 column 12"},
    {"overlong utf-8", "{\"space\":\"\xc0""\xaf""\"}",
     400, "Failed to parse the request body as JSON: space: invalid unicode code point at line 1 column 13"},
    {"encoded surrogate", "{\"space\":\"\xed""\xa0""\x80""\"}",
     400, "Failed to parse the request body as JSON: space: invalid unicode code point at line 1 column 14"},
    {"lone trailing surrogate", "{\"space\":\"\\udc00\"}",
     400, "Failed to parse the request body as JSON: space: lone leading surrogate in hex escape at line 1 column 16"},
    {"leading surrogate then other escape", "{\"space\":\"\\ud800\\u0041\"}",
     400, "Failed to parse the request body as JSON: space: lone leading surrogate in hex escape at line 1 column 22"},
    {"leading surrogate then leading surrogate", "{\"space\":\"\\uD800\\uDBFF\"}",
     400, "Failed to parse the request body as JSON: space: lone leading surrogate in hex escape at line 1 column 22"},
    {"leading surrogate then text", "{\"space\":\"\\ud800x\"}",
     400, "Failed to parse the request body as JSON: space: unexpected end of hex escape at line 1 column 17"},
    {"leading surrogate then quote", "{\"space\":\"\\ud800\"}",
     400, "Failed to parse the request body as JSON: space: unexpected end of hex escape at line 1 column 17"},
    {"leading surrogate then short escape", "{\"space\":\"\\ud800\\n\"}",
     400, "Failed to parse the request body as JSON: space: unexpected end of hex escape at line 1 column 18"},
    {"surrogate in skipped string", "{\"x\":\"\\udfff\"}",
     400, "Failed to parse the request body as JSON: x: lone leading surrogate in hex escape at line 1 column 12"},
    {"surrogate pair", "{\"space\":\"\\ud83d\\ude00\",\"deviceId\":\"\\u00e9\\u0000\",\"since\":1}",
     200, ""},
    {"row null at index 1", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},null]}",
     422, "Failed to deserialize the JSON body into the target type: changes[1]: invalid type: null, expected struct ChangeRow at line 1 column 137"},
    {"row string at index 2", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},[\"e\",\"k\",null,1,false,\"d\"],\"row\"]}",
     422, "Failed to deserialize the JSON body into the target type: changes[2]: invalid type: string \"row\", expected struct ChangeRow at line 1 column 165"},
    {"row field at index 1 object form", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":\"1\",\"deleted\":false,\"deviceId\":\"d\"}]}",
     422, "Failed to deserialize the JSON body into the target type: changes[1].updatedAt: invalid type: string \"1\", expected i64 at line 1 column 186"},
    {"row field at index 2 array form", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},[\"e\",\"k\",null,1,false,\"d\"],[\"e\",\"k\",null,1,0,\"d\"]]}",
     422, "Failed to deserialize the JSON body into the target type: changes[2][4]: invalid type: integer `0`, expected a boolean at line 1 column 177"},
    {"row array form at index 1 too short", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[[\"e\",\"k\",null,1,false,\"d\"],[\"e\",\"k\",\"p\",1,false]]}",
     422, "Failed to deserialize the JSON body into the target type: changes[1]: invalid length 5, expected struct ChangeRow with 6 elements at line 1 column 97"},
    {"row array form empty", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},[ ]]}",
     422, "Failed to deserialize the JSON body into the target type: changes[1]: invalid length 0, expected struct ChangeRow with 6 elements at line 1 column 136"},
    {"row array form seven values", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[[\"e\",\"k\",null,1,false,\"d\",\"x\"]]}",
     400, "Failed to parse the request body as JSON: changes[0]: trailing characters at line 1 column 76"},
    {"row missing field at index 1", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},{\"entity\":\"e\",\"key\":\"k\",\"updatedAt\":1,\"deleted\":false}]}",
     422, "Failed to deserialize the JSON body into the target type: changes[1]: missing field `deviceId` at line 1 column 187"},
    {"row lacking key and deleted", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"updatedAt\":1,\"deviceId\":\"d\"}]}",
     422, "Failed to deserialize the JSON body into the target type: changes[0]: missing field `key` at line 1 column 92"},
    {"row Entity is unknown", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"Entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"}]}",
     422, "Failed to deserialize the JSON body into the target type: changes[0]: missing field `entity` at line 1 column 132"},
    {"row deleted twice", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"deleted\":true,\"deleted\":\"no\"}]}",
     422, "Failed to deserialize the JSON body into the target type: changes[0]: duplicate field `deleted` at line 1 column 87"},
    {"row payload twice", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"payload\":null,\"payload\" }]}",
     422, "Failed to deserialize the JSON body into the target type: changes[0]: duplicate field `payload` at line 1 column 76"},
    {"row key not a string at index 2", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},{\"entity\":\"e\",5:1}]}",
     400, "Failed to parse the request body as JSON: changes[2].?: key must be a string at line 1 column 232"},
    {"row key eof", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},{\"entity\":\"e\",\"ke",
     400, "Failed to parse the request body as JSON: changes[1].?: EOF while parsing a string at line 1 column 150"},
    {"row value eof", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},{\"entity\":",
     400, "Failed to parse the request body as JSON: changes[1].entity: EOF while parsing a value at line 1 column 143"},
    {"row colon missing", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\" \"e\"}]}",
     400, "Failed to parse the request body as JSON: changes[0].entity: expected `:` at line 1 column 60"},
    {"row unknown member eof", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},{\"x\":[[[",
     400, "Failed to parse the request body as JSON: changes[1].x: EOF while parsing a list at line 1 column 141"},
    {"row payload object", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":{\"a\":1}}]}",
     422, "Failed to deserialize the JSON body into the target type: changes[0].payload: invalid type: map, expected a string at line 1 column 83"},
    {"row payload number", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[[\"e\",\"k\",7]]}",
     422, "Failed to deserialize the JSON body into the target type: changes[0][2]: invalid type: integer `7`, expected a string at line 1 column 59"},
    {"row updatedAt 2^63", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":9223372036854775808,\"deleted\":false,\"deviceId\":\"d\"}]}",
     422, "Failed to deserialize the JSON body into the target type: changes[0].updatedAt: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 118"},
    {"row updatedAt 1e3", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1e3,\"deleted\":false,\"deviceId\":\"d\"}]}",
     422, "Failed to deserialize the JSON body into the target type: changes[0].updatedAt: invalid type: floating point `1000.0`, expected i64 at line 1 column 102"},
    {"row updatedAt -0 array form", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[[\"e\",\"k\",null,-0,false,\"d\"]]}",
     422, "Failed to deserialize the JSON body into the target type: changes[0][3]: invalid type: floating point `-0.0`, expected i64 at line 1 column 65"},
    {"row updatedAt string", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":\"\",\"deleted\":false,\"deviceId\":\"d\"}]}",
     422, "Failed to deserialize the JSON body into the target type: changes[0].updatedAt: invalid type: string \"\", expected i64 at line 1 column 101"},
    {"row deleted 0", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":0,\"deviceId\":\"d\"}]}",
     422, "Failed to deserialize the JSON body into the target type: changes[0].deleted: invalid type: integer `0`, expected a boolean at line 1 column 112"},
    {"row unknown members skipped", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"x\":{\"y\":[1,\"2\",null]},\"entity\":\"e\",\"key\":\"k\",\"updatedAt\":1,\"x\":0,\"deleted\":false,\"deviceId\":\"d\"}]}",
     200, ""},
    {"rows in both forms", "{\"space\":\"a\",\"deviceId\":\"b\",\"since\":1,\"changes\":[{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"},[\"e\",\"k\",null,1,false,\"d\"],{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"p\",\"updatedAt\":1,\"deleted\":false,\"deviceId\":\"d\"}]}",
     200, ""},
    {"multi-line data error on line 7", "{\n  \"space\": \"a\",\n  \"deviceId\": \"b\",\n  \"since\": 1,\n  \"changes\": [\n    {\"entity\": \"e\", \"key\": \"k\", \"updatedAt\": 1, \"deleted\": false, \"deviceId\": \"d\"},\n    {\"entity\": \"e\", \"key\": \"k\", \"updatedAt\": 1.5, \"deleted\": false, \"deviceId\": \"d\"}\n  ]\n}\n",
     422, "Failed to deserialize the JSON body into the target type: changes[1].updatedAt: invalid type: floating point `1.5`, expected i64 at line 7 column 48"},
    {"multi-line missing comma with CR LF line ends", "[\r\n  \"a\",\r\n  \"b\",\r\n  1,\r\n  [\r\n    [\"e\", \"k\", null, 1, false, \"d\"],\r\n    [\"e\", \"k\", null, 1, false, \"d\"]\r\n    [\"e\"]\r\n  ]\r\n]",
     400, "Failed to parse the request body as JSON: [3]: expected `,` or `]` at line 8 column 5"},
    {"multi-line trailing comma on next line", "{\"space\":\"a\",\n\"deviceId\":\"b\",\n\"since\":1,\n\"changes\":[\n[\"e\",\"k\",null,1,false,\"d\"]\n,\n]}",
     400, "Failed to parse the request body as JSON: changes: trailing comma at line 7 column 1"},
    {"fault at first byte of line 2", "{\n]",
     400, "Failed to parse the request body as JSON: key must be a string at line 2 column 1"},
    {"value at first byte of line 2", "[\n5]",
     422, "Failed to deserialize the JSON body into the target type: [0]: invalid type: integer `5`, expected a string at line 2 column 1"},
};
// clang-format on

TEST(SyncRequestBody, AnswersEveryCaseExactly) {
    // Each row labels its failures by name through SCOPED_TRACE, and EXPECT lets the loop go on,
    // so one run reports every mismatching case.
    for (const BodyCase& c : kBodyCases) {
        SCOPED_TRACE(c.name);
        const BodyRejection answer = answer_for(c.body);
        // The table shows how numbers are typed. Integers from 2^63 up to 2^64-1 are an invalid
        // value, integers below the i64 minimum fall back to floating point, and -0, 1.0 or 1e3
        // count as floating point, all rejected with 422.
        EXPECT_EQ(answer.status, c.status);
        // The path before the message locates the fault: member names, [i] for array positions,
        // and .? inside a row object before its key has been read.
        EXPECT_EQ(answer.body, c.answer);
    }
}

TEST(SyncRequestBody, ReadsTheValuesOfBothForms) {
    const auto object = read_sync_request_body(
        R"({"since":-5,"changes":[["e","k",null,9223372036854775807,true,""]],)"
        R"("deviceId":"d\u00e9","space":"\"s\""})");
    ASSERT_TRUE(object.ok()) << object.error().render();
    const SyncRequest& request = object.value();
    EXPECT_EQ(request.space, "\"s\"");
    EXPECT_EQ(request.device_id, "d\xc3\xa9");
    EXPECT_EQ(request.since, -5);
    ASSERT_EQ(request.changes.size(), 1u);
    // Array-form row values go in the order entity, key, payload, updatedAt, deleted, deviceId, as
    // the ChangeRow fields show; a null payload becomes nullopt.
    EXPECT_EQ(request.changes[0], (ChangeRow{"e", "k", std::nullopt, INT64_MAX, true, ""}));

    // The array form lists space, deviceId, since and changes by position. Its single row is in
    // object form and leaves out payload, which must read the same as the null payload above,
    // because the whole requests compare equal.
    const auto array = read_sync_request_body(
        R"(["\"s\"","d\u00e9",-5,[{"entity":"e","key":"k","updatedAt":9223372036854775807,)"
        R"("deleted":true,"deviceId":""}]])");
    ASSERT_TRUE(array.ok()) << array.error().render();
    EXPECT_EQ(array.value(), request);
}

TEST(SyncRequestBody, ChangesAbsentEmptyOrMissingFromTheArrayFormAreEmpty) {
    // Both forms, with changes absent or empty: the array form may stop after since, or give an
    // empty list with whitespace inside.
    for (std::string_view body : {R"({"space":"a","deviceId":"b","since":1})",
                                  R"({"space":"a","deviceId":"b","since":1,"changes":[]})",
                                  R"(["a","b",1])", R"(["a","b",1,[ ]])"}) {
        const auto read = read_sync_request_body(body);
        ASSERT_TRUE(read.ok()) << body;
        EXPECT_TRUE(read.value().changes.empty()) << body;
    }
}

TEST(SyncRequestBody, NothingAfterTheClosingBraceIsRead) {
    // The explicit length carries the NUL byte and what follows it into the string. A reader that
    // looked past the first object would meet 0xFF, a NUL and a space of the wrong type.
    const std::string body = std::string(R"({"space":"a","deviceId":"b","since":7})") +
                             std::string("\n\xff\0{\"space\":5}", 13);
    const auto read = read_sync_request_body(body);
    ASSERT_TRUE(read.ok());
    // since comes from the first object alone.
    EXPECT_EQ(read.value().since, 7);
}

// A body of nothing but opening brackets must not exhaust the stack, wherever it stands.
TEST(SyncRequestBody, DeepNestingNeedsNoStack) {
    // 4194304 opening brackets. The outer one is taken as the array form, and its first element, a
    // sequence where space's string is due, ends the read as a 422 data error rather than an
    // end-of-input fault.
    const std::string brackets(4 * 1024 * 1024, '[');
    EXPECT_EQ(answer_for(brackets),
              (BodyRejection{422,
                             "Failed to deserialize the JSON body into the target type: "
                             "[0]: invalid type: sequence, expected a string at line 1 "
                             "column 1"}));

    // Prefixing {"x": (five bytes) and dropping five brackets keeps the body at 4194304 bytes. The
    // EOF column equal to the body length shows that skipping the unknown x ran to the very end.
    const std::string unknown = R"({"x":)" + brackets.substr(0, brackets.size() - 5);
    EXPECT_EQ(answer_for(unknown),
              (BodyRejection{400,
                             "Failed to parse the request body as JSON: x: EOF while parsing "
                             "a list at line 1 column 4194304"}));

    // Well formed, however deep, an unknown member is skipped.
    std::string nested = R"({"space":"a","deviceId":"b","since":1,"x":)";
    // 200000 levels that alternate arrays with single-member objects; skipping x must walk every
    // one of them.
    constexpr int kDepth = 200000;
    for (int i = 0; i < kDepth; ++i)
        nested += i % 2 == 0 ? "[" : R"({"k":)";
    nested += "0";
    // Closes in reverse with the same parity test, so each ] matches an even-level [ and each }
    // matches an odd-level {"k":.
    for (int i = kDepth - 1; i >= 0; --i)
        nested += i % 2 == 0 ? "]" : "}";
    // This brace closes the outer request object, so the body is well formed and must read with
    // 200.
    nested += "}";
    EXPECT_EQ(answer_for(nested).status, 200);
}

TEST(SyncRequestBody, IntegerTooLongForADoubleIsOutOfRange) {
    // A 1 followed by 400 zeros is 10^400, past the largest finite double.
    const std::string digits = "1" + std::string(400, '0');
    const std::string body = R"({"space":"a","deviceId":"b","since":)" + digits + "}";
    // The text before the digits is 36 bytes and the number is 401, so column 437 is the number's
    // last digit: the range fault is reported only after the whole number is read.
    EXPECT_EQ(answer_for(body),
              (BodyRejection{400,
                             "Failed to parse the request body as JSON: since: number out of "
                             "range at line 1 column 437"}));
    // Skipped, the same number is only checked for its grammar.
    const std::string skipped = R"({"space":"a","deviceId":"b","since":1,"x":)" + digits + "}";
    // The same digits under the unknown key x give 200, because a skipped number is never
    // converted.
    EXPECT_EQ(answer_for(skipped).status, 200);
}

TEST(BodyRejection, DataErrorIs422AndSyntaxErrorIs400) {
    json::ReadError data =
        json::ReadError::at(json::ErrorCategory::data, {}, "missing field `x`", "{}", 2);
    EXPECT_EQ(reject_reading_error(data),
              (BodyRejection{422,
                             "Failed to deserialize the JSON body into the target type: "
                             "missing field `x` at line 1 column 2"}));
    // The same error with only the category changed: the message part stays, while the status and
    // the leading sentence switch.
    json::ReadError syntax = data;
    syntax.category = json::ErrorCategory::syntax;
    EXPECT_EQ(reject_reading_error(syntax),
              (BodyRejection{400,
                             "Failed to parse the request body as JSON: missing field `x` "
                             "at line 1 column 2"}));
    // The two content-type constants, checked byte for byte.
    EXPECT_EQ(kPlainTextContentType, "text/plain; charset=utf-8");
    EXPECT_EQ(kJsonContentType, "application/json");
}

TEST(SyncResponseBody, EmptyAnswerIs41Bytes) {
    const std::string body = write_sync_response(SyncResponse{0, {}, false});
    EXPECT_EQ(body, R"({"cursor":0,"changes":[],"hasMore":false})");
    // The fixed text of any answer is 35 bytes; a cursor of 0 adds 1 and false adds 5, giving 41.
    EXPECT_EQ(body.size(), 41u);
}

TEST(SyncResponseBody, RowsAreTheirCompactFormsSeparatedByCommas) {
    // The newline in the first payload must be written escaped. The second row has a null payload
    // and an empty deviceId.
    const ChangeRow first{"e", "k", "p\n", -3, true, "d"};
    const ChangeRow second{"e2", "k2", std::nullopt, 0, false, ""};
    // A cursor of -42 takes 3 characters and true takes 4, which the size check counts.
    const std::string body = write_sync_response(SyncResponse{-42, {first, second}, true});
    EXPECT_EQ(body, R"({"cursor":-42,"changes":[)" + write_change_json(first) + "," +
                        write_change_json(second) + R"(],"hasMore":true})");
    // 35 + cursor digits + hasMore literal + rows + commas between rows.
    EXPECT_EQ(body.size(), 35 + 3 + 4 + compact_size(first) + compact_size(second) + 1);
}

TEST(SyncResponseBody, ReadsBackThroughTheRequestReader) {
    // entity holds a control character, a quote, a backslash and a slash. key ends in a three-byte
    // UTF-8 character. payload is empty but present, updatedAt is INT64_MIN, and deviceId is the
    // single byte 0x7F.
    const ChangeRow row{"\x01\"\\/", "k\xe6\x97\xa5", "", INT64_MIN, false, "\x7f"};
    const std::string answer = write_sync_response(SyncResponse{1, {row}, false});
    // The answer's changes array is also a valid request's changes member.
    const std::string changes =
        answer.substr(answer.find('['), answer.rfind(']') - answer.find('[') + 1);
    const auto read = read_sync_request_body(R"({"space":"a","deviceId":"b","since":1,"changes":)" +
                                             changes + "}");
    ASSERT_TRUE(read.ok()) << read.error().render();
    ASSERT_EQ(read.value().changes.size(), 1u);
    // The row read back must equal the one written, field for field, so every escape the writer
    // emits is one the reader accepts.
    EXPECT_EQ(read.value().changes[0], row);
}

// --- The recorded bodies of tests/data/json-bodies.jsonl.

std::string decode_base64(std::string_view text) {
    // Maps a base64 letter to its 6-bit value. '=' and any other byte give -1 and are skipped, so
    // padding and line breaks are ignored.
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;  // padding
    };
    std::string out;
    // bits collects the incoming 6-bit groups, and count says how many of its low bits are not yet
    // output. Higher bits may shift out of the unsigned value without harm, since only the low
    // count+8 bits are ever read.
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        // Once 8 bits are pending, the top 8 of them form a byte. For W10=, W (22) and 1 (53) give
        // 12 bits and the byte 91, '['. Then 0 (52) brings 10 bits and the byte 93, ']', leaving 2
        // bits.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    // Fewer than 8 bits left at the end are dropped, which is how padded input ends without a
    // stray byte.
    return out;
}

TEST(Base64, DecodesWithAndWithoutPadding) {
    // Empty input, two padding characters, one padding character, and an unpadded group whose
    // three bytes are all above 0x7F.
    EXPECT_EQ(decode_base64(""), "");
    EXPECT_EQ(decode_base64("bnVsbA=="), "null");
    EXPECT_EQ(decode_base64("W10="), "[]");
    EXPECT_EQ(decode_base64("77u/"), "\xef\xbb\xbf");
}

// The string value of `"name": ...` in one line of the file, or nothing for null. The lines
// are flat objects whose strings use only the escapes \" \\ and \u00XX.
std::optional<std::string> string_field(const std::string& line, const std::string& name) {
    // The marker includes the single space after the colon, so the file must be written with that
    // spacing.
    const std::string marker = "\"" + name + "\": ";
    std::size_t at = line.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    at += marker.size();
    // A value that does not start with a quote, such as null, gives nullopt.
    if (line[at] != '"')
        return std::nullopt;
    std::string out;
    // at throws std::out_of_range if the line ends before a closing quote, instead of reading past
    // it.
    for (++at; line.at(at) != '"'; ++at) {
        if (line[at] != '\\') {
            out.push_back(line[at]);
        } else if (line.at(++at) == 'u') {
            out.push_back(static_cast<char>(std::stoi(line.substr(at + 1, 4), nullptr, 16)));
            at += 4;
        } else {
            out.push_back(line[at]);
        }
    }
    return out;
}

TEST(SyncRequestBody, EveryRecordedBodyGivesItsAnswer) {
    // The data directory comes from the TAVIK_TEST_DATA_DIR macro.
    std::ifstream file(std::string(TAVIK_TEST_DATA_DIR) + "/json-bodies.jsonl");
    ASSERT_TRUE(file) << "json-bodies.jsonl not found";
    std::string line;
    int cases = 0;
    while (std::getline(file, line)) {
        // Blank lines, such as one after a final newline, are skipped and not counted.
        if (line.empty())
            continue;
        ++cases;
        const std::string name = string_field(line, "name").value_or("?");
        SCOPED_TRACE(name);
        const std::string status_marker = "\"status\": ";
        // The status is taken from the three characters after the marker, which every HTTP status
        // fills.
        const int status =
            std::stoi(line.substr(line.find(status_marker) + status_marker.size(), 3));
        // body_b64 must be present as a string; value() throws std::bad_optional_access if it is
        // missing or null.
        const BodyRejection answer =
            answer_for(decode_base64(string_field(line, "body_b64").value()));
        EXPECT_EQ(answer.status, status);
        // A missing or null response means an empty answer, as for 200.
        EXPECT_EQ(answer.body, string_field(line, "response").value_or(""));
    }
    // The count catches a shortened or partly unreadable file, which would otherwise pass with
    // fewer cases.
    EXPECT_EQ(cases, 62);
}

}  // namespace
}  // namespace tavik
