#pragma once

// A display document read once per cycle from the plug-in's 801 text, into
// the one form every part of the gateway that looks at its values takes
// (the host's state alarms, the minute statistics and energy, MQTT's
// values): numbers as numbers, texts as texts, names as signal numbers.
// The text is read with RapidJSON, whose number reading is several times
// faster than jsoncpp's string streams; what it gives is what jsoncpp gives
// for the same text: members in jsoncpp's order (by the bytes of their
// names), the later of two members of one name, each number to the last
// bit, and a member's JSON as jsoncpp writes it compactly.

#include "shared/signal_names.h"

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xk83t_host {

// Numeric members by signal number.
using Readings = std::vector<std::pair<SignalId, double>>;

// One top-level member.
struct DocumentMember {
    // Real: a number written with a fraction or an exponent (jsoncpp's
    // real); Text: a string; Json: anything else (a whole number, a
    // boolean, null, an object or an array).
    enum class Kind : std::uint8_t { Real, Text, Json };
    static constexpr std::uint32_t kNoNumber = UINT32_MAX;
    SignalId id = 0;
    Kind kind = Kind::Real;
    // A number's (a real's or a whole number's) place in
    // DocumentReading::numbers; kNoNumber for the rest.
    std::uint32_t number = kNoNumber;
    // Text: the string's bytes in DocumentReading::texts; Json: its compact
    // JSON there.
    std::uint32_t at = 0;
    std::uint32_t length = 0;
};

struct DocumentReading {
    // The text was a JSON object; when not, everything below is empty.
    bool is_object = false;
    // Every number, members of nested objects as "outer.inner", whole
    // numbers too; booleans are not numbers.
    Readings numbers;
    // The top-level members, by the bytes of their names.
    std::vector<DocumentMember> members;
    std::string texts;
};

// Never throws for bad text: a text that is not a JSON object gives an
// empty reading.
DocumentReading read_document(std::string_view text);

// A Real member's number, or a whole number's.
double real_of(const DocumentReading& reading, const DocumentMember& member);
// A Text member's string, a Json member's JSON.
std::string_view text_of(const DocumentReading& reading, const DocumentMember& member);
// The member's compact JSON: a real as shortest_json_number writes it, a
// text quoted with its UTF-8 kept, anything else as it was read.
std::string json_of(const DocumentReading& reading, const DocumentMember& member);
// A fingerprint of every member but leave_out: readings with the same
// members, each of the same kind and value (a real's bits, the bytes of a
// text or of other JSON), have the same; any other difference changes it
// but for one chance in 2^64.
std::uint64_t fingerprint_besides(const DocumentReading& reading, SignalId leave_out);
// The member of that name, or null.
const DocumentMember* find_member(const DocumentReading& reading, std::string_view name);
// The string of the member of that name; none when there is no such member
// or it is not a string.
std::optional<std::string_view> string_member(const DocumentReading& reading, std::string_view name);
// The number of the member of that name; none when there is no such member
// or it is not a number.
std::optional<double> number_member(const DocumentReading& reading, std::string_view name);

// Every numeric member of a document jsoncpp read, named as
// DocumentReading::numbers names them; none when it is not an object.
Readings numeric_members(const Json::Value& document);

// A string in quotes with JSON's escapes, as jsoncpp's writer (UTF-8 kept)
// writes it.
std::string quoted_json_string(std::string_view text);

}  // namespace xk83t_host
