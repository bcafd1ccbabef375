#pragma once

// The compact JSON text of a value, exactly as Json::FastWriter::write gives
// it: no spaces, members in the object's own (byte-wise) order, every
// character from U+0080 up and every control character as a \u escape (a
// malformed UTF-8 sequence as U+FFFD, the way jsoncpp reads one), reals as
// "%.17g" with ".0" added when that shows no point or exponent, and a line
// feed at the end.
//
// Unlike the writer it replaces, it appends to a caller's string and makes
// no temporary strings, so a text written again into the same string
// allocates nothing.

#include <json/value.h>

#include <string>
#include <string_view>
#include <vector>

namespace xk83t {

// Keys that live as long as the process (a document's lasting member names),
// with their quoted text made once. A top-level key is found again by its
// address, walking alongside the object's members.
class QuotedKeys {
public:
    QuotedKeys() = default;
    // The keys in byte-wise order, as an object orders its members.
    explicit QuotedKeys(const std::vector<std::string_view>& keys);

    struct Key {
        const char* address;
        std::size_t length;
        std::string quoted;  // with the colon that follows a member's name
    };
    const std::vector<Key>& keys() const { return keys_; }

private:
    std::vector<Key> keys_;
};

void append_compact_json(const Json::Value& value, std::string& out, const QuotedKeys& top_level_keys = {});

// One JSON string: quotes and escapes as the writer does.
void append_quoted(std::string& out, const char* begin, const char* end);

// A real as jsoncpp writes one everywhere (Json::valueToString too).
void append_real(std::string& out, double value);

}  // namespace xk83t
