#include "compact_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace xk83t {
namespace {

constexpr unsigned kReplacementCharacter = 0xFFFD;
constexpr int kRealDigits = 17;

// jsoncpp's reading of one UTF-8 sequence: continuation bytes are not
// checked, a sequence cut short by the end, an overlong form or a surrogate
// is U+FFFD. Leaves `at` on the sequence's last byte.
unsigned code_point(const char*& at, const char* end)
{
    // The bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9, while the overlong C0 80 gives 0 and so
    // U+FFFD. A lead byte of F8 or above is U+FFFD, with `at` left in place.
    const unsigned first = static_cast<unsigned char>(*at);
    if (first < 0x80)
        return first;
    const auto next = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(at[i])) & 0x3F; };
    if (first < 0xE0) {
        if (end - at < 2)
            return kReplacementCharacter;
        const unsigned point = ((first & 0x1F) << 6) | next(1);
        at += 1;
        return point < 0x80 ? kReplacementCharacter : point;
    }
    if (first < 0xF0) {
        if (end - at < 3)
            return kReplacementCharacter;
        const unsigned point = ((first & 0x0F) << 12) | (next(1) << 6) | next(2);
        at += 2;
        if (point >= 0xD800 && point <= 0xDFFF)
            return kReplacementCharacter;
        return point < 0x800 ? kReplacementCharacter : point;
    }
    if (first < 0xF8) {
        if (end - at < 4)
            return kReplacementCharacter;
        const unsigned point = ((first & 0x07) << 18) | (next(1) << 12) | (next(2) << 6) | next(3);
        at += 3;
        return point < 0x10000 ? kReplacementCharacter : point;
    }
    return kReplacementCharacter;
}

void append_escape(std::string& out, unsigned unit)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const char text[] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                         kHex[unit & 0xF]};
    out.append(text, sizeof text);
}

bool needs_escaping(const char* begin, const char* end)
{
    for (const char* c = begin; c != end; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        // Any byte of 0x80 or more takes the slow path, so UTF-8 text is never copied through raw.
        if (byte == '\\' || byte == '"' || byte < 0x20 || byte >= 0x80)
            return true;
    }
    return false;
}

template <typename Number>
void append_integer(std::string& out, Number value)
{
    // 24 characters hold any 64-bit integer with its sign.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, static_cast<std::size_t>(end - text));
}

// Walks a lasting key list alongside an object's members.
class KeyCursor {
public:
    explicit KeyCursor(const QuotedKeys& keys) : at_(keys.keys().data()), end_(at_ + keys.keys().size()) {}

    const std::string* quoted(const char* key, const char* key_end)
    {
        const std::size_t length = static_cast<std::size_t>(key_end - key);
        while (at_ != end_) {
            // A name stored at the key's own address matches without comparing bytes.
            if (at_->address == key)
                return &(at_++)->quoted;
            // Keys that are not lasting sit between lasting ones; a lasting
            // key that sorts before this one is absent from the object.
            int order = std::memcmp(at_->address, key, std::min(at_->length, length));
            // Order is bytewise over the shared length, then shorter first, so ab sorts before
            // abc.
            if (order == 0)
                order = at_->length < length ? -1 : at_->length > length ? 1 : 0;
            if (order == 0)
                return &(at_++)->quoted;
            // A list key that sorts after this name means the name is not listed, and the cursor
            // stays put for the next member. A quoted text is returned only for an address match
            // or a byte-for-byte match, so a miss only costs quoting afresh.
            if (order > 0)
                return nullptr;
            ++at_;
        }
        return nullptr;
    }

private:
    const QuotedKeys::Key* at_;
    const QuotedKeys::Key* end_;
};

void append_value(std::string& out, const Json::Value& value, const QuotedKeys* top_level_keys)
{
    switch (value.type()) {
    case Json::nullValue:
        out += "null";
        return;
    case Json::intValue:
        append_integer(out, value.asLargestInt());
        return;
    case Json::uintValue:
        append_integer(out, value.asLargestUInt());
        return;
    case Json::realValue:
        append_real(out, value.asDouble());
        return;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value.getString(&begin, &end))
            append_quoted(out, begin, end);
        return;
    }
    case Json::booleanValue:
        out += value.asBool() ? "true" : "false";
        return;
    case Json::arrayValue: {
        out += '[';
        const Json::ArrayIndex size = value.size();
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            if (i > 0)
                out += ',';
            append_value(out, value[i], nullptr);
        }
        out += ']';
        return;
    }
    case Json::objectValue: {
        out += '{';
        // Nested objects get an empty list, so all their names are quoted afresh.
        static const QuotedKeys kNone;
        KeyCursor cursor(top_level_keys != nullptr ? *top_level_keys : kNone);
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            const char* key_end = nullptr;
            const char* key = it.memberName(&key_end);
            if (const std::string* quoted = cursor.quoted(key, key_end))
                out += *quoted;
            else
                append_quoted(out, key, key_end);
            out += ':';
            append_value(out, *it, nullptr);
        }
        out += '}';
        return;
    }
    }
}

}  // namespace

QuotedKeys::QuotedKeys(const std::vector<std::string_view>& keys)
{
    keys_.reserve(keys.size());
    for (std::string_view key : keys) {
        std::string quoted;
        append_quoted(quoted, key.data(), key.data() + key.size());
        // The view's address and length are kept and read later by KeyCursor, so the viewed
        // characters must outlive this object.
        keys_.push_back({key.data(), key.size(), std::move(quoted)});
    }
}

void append_quoted(std::string& out, const char* begin, const char* end)
{
    out += '"';
    if (!needs_escaping(begin, end)) {
        out.append(begin, end);
        out += '"';
        return;
    }
    for (const char* c = begin; c != end; ++c) {
        switch (*c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            // code_point leaves c on the sequence's last byte, so the loop's increment moves on to
            // the next character.
            unsigned point = code_point(c, end);
            if (point < 0x20) {
                append_escape(out, point);
            } else if (point < 0x80) {
                out += static_cast<char>(point);
            } else if (point < 0x10000) {
                append_escape(out, point);
            } else {
                point -= 0x10000;
                append_escape(out, 0xD800 + ((point >> 10) & 0x3FF));
                append_escape(out, 0xDC00 + (point & 0x3FF));
            }
            break;
        }
        }
    }
    out += '"';
}

void append_real(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        // NaN becomes null, and infinities become 1e+9999 or -1e+9999.
        out += std::isnan(value) ? "null" : value < 0 ? "-1e+9999" : "1e+9999";
        return;
    }
    char text[32];
    // General format with 17 significant digits: 25.3 becomes 25.300000000000001, 1e20 becomes
    // 1e+20, and 3.0 becomes 3, which then gains .0 below.
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, kRealDigits).ptr;
    const std::size_t length = static_cast<std::size_t>(end - text);
    out.append(text, length);
    // A real keeps a point, so that it reads back as one.
    if (std::memchr(text, '.', length) == nullptr && std::memchr(text, 'e', length) == nullptr)
        out += ".0";
}

void append_compact_json(const Json::Value& value, std::string& out, const QuotedKeys& top_level_keys)
{
    append_value(out, value, &top_level_keys);
    out += '\n';
}

}  // namespace xk83t
