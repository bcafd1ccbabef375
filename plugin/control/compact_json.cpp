#include "compact_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace xk83t {
namespace {

constexpr unsigned kReplacementCharacter = 0xFFFD;
// Significant digits of the fallback conversion, the same count %.17g prints.
constexpr int kRealDigits = 17;

// jsoncpp's reading of one UTF-8 sequence: continuation bytes are not
// checked, a sequence cut short by the end, an overlong form or a surrogate
// is U+FFFD. Leaves `at` on the sequence's last byte.
unsigned code_point(const char*& at, const char* end)
{
    const unsigned first = static_cast<unsigned char>(*at);
    if (first < 0x80)
        return first;
    const auto next = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(at[i])) & 0x3F; };
    if (first < 0xE0) {
        if (end - at < 2)
            return kReplacementCharacter;
        // Two-byte form: 5 bits from the lead byte and 6 from the next. E.g. C3 A9 gives 0xE9,
        // while C1 81 gives 0x41, which is below 0x80 and therefore overlong.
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
    // Lead bytes from F8 to FF start no sequence, and only that one byte is consumed.
    return kReplacementCharacter;
}

void append_escape(std::string& out, unsigned unit)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const char text[] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                         kHex[unit & 0xF]};
    out.append(text, sizeof text);
}

// Text that is all printable ASCII, with no quote or backslash, is copied whole in one append.
bool needs_escaping(const char* begin, const char* end)
{
    for (const char* c = begin; c != end; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '\\' || byte == '"' || byte < 0x20 || byte >= 0x80)
            return true;
    }
    return false;
}

template <typename Number>
void append_integer(std::string& out, Number value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, static_cast<std::size_t>(end - text));
}

// "%.17g" of a value between 1e-3 and 2^53, the range of every measured
// value in the document, from exact integer arithmetic: the double is m * 2^e
// with e from -64 to 0, so its 17 significant digits are m * 10^k / 2^-e
// rounded half to even, as printf rounds. Writes nothing (returns 0) outside
// that range, where the general conversion takes over.
struct Wide {
    std::uint64_t high;
    std::uint64_t low;
};

// The full 128-bit product of two 64-bit numbers, using the compiler's 128-bit type when one
// exists.
Wide multiply(std::uint64_t a, std::uint64_t b)
{
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
#else
    // Long multiplication on 32-bit halves. middle collects the carries into the high word, and
    // its three terms, each below 2^32, cannot overflow 64 bits together.
    const std::uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
    const std::uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    const std::uint64_t middle = (low_low >> 32) + (high_low & 0xFFFFFFFFu) + (low_high & 0xFFFFFFFFu);
    return {a_high * b_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32),
            (middle << 32) | (low_low & 0xFFFFFFFFu)};
#endif
}

// Index k holds 10^k, up to 10^19, the largest power of ten that fits an unsigned 64-bit integer;
// measured_text indexes it with 16 - exponent.
constexpr std::uint64_t kPowersOfTen[] = {1ull,
                                          10ull,
                                          100ull,
                                          1000ull,
                                          10000ull,
                                          100000ull,
                                          1000000ull,
                                          10000000ull,
                                          100000000ull,
                                          1000000000ull,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull,
                                          100000000000000000ull,
                                          1000000000000000000ull,
                                          10000000000000000000ull};
constexpr int kLowestExponent = -3;  // of ten
constexpr int kLowestBinaryExponent = -64;
constexpr std::uint64_t kSmallest17Digits = 10000000000000000ull;
constexpr std::uint64_t kPast17Digits = 100000000000000000ull;

// m * 10^k / 2^shift, truncated, and whether the dropped part is above, at
// or below one half. False when the quotient does not fit 64 bits.
bool scaled(std::uint64_t m, int k, int shift, std::uint64_t& quotient, int& half)
{
    // m is below 2^53 and 10^19 below 2^64, so the product always fits 128 bits.
    const Wide product = multiply(m, kPowersOfTen[k]);
    // Shift 0 means the double is an integer: the quotient is exact and nothing is dropped.
    if (shift == 0) {
        if (product.high != 0)
            return false;
        quotient = product.low;
        half = -1;
        return true;
    }
    // Handled separately because shifting a 64-bit word by 64 is undefined. The quotient is the
    // high word and the low word is the remainder.
    if (shift == 64) {
        quotient = product.high;
        const std::uint64_t rest = product.low, halfway = 1ull << 63;
        half = rest > halfway ? 1 : rest == halfway ? 0 : -1;
        return true;
    }
    // Any high-word bits left after the shift would need more than 64 bits of quotient.
    if ((product.high >> shift) != 0)
        return false;
    quotient = (product.high << (64 - shift)) | (product.low >> shift);
    // half compares the dropped bits with 2^(shift-1). E.g. with shift 3, rest 4 is exactly one
    // half (0) and rest 5 is above it (1).
    const std::uint64_t rest = product.low & ((1ull << shift) - 1), halfway = 1ull << (shift - 1);
    half = rest > halfway ? 1 : rest == halfway ? 0 : -1;
    return true;
}

// Ten to the powers kLowestExponent + 1 onwards: a value below the n-th has
// at most kLowestExponent + n as its decimal exponent.
constexpr double kDecimalThresholds[] = {1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
// The first estimate stops at 15, the decimal exponent of the largest values handled, which are
// below 2^53 (about 9.007e15).
constexpr int kHighestExponent = 15;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The `count` low decimal figures of `value`, most significant first, two
// at a time: 32-bit arithmetic, which a 32-bit core does without a call.
void put_figures(std::uint32_t value, char* figures, int count)
{
    // E.g. value 1234 with count 4: pair 34 fills figures[2] and figures[3], then 12 fills
    // figures[0] and figures[1].
    while (count >= 2) {
        const std::uint32_t pair = value % 100;
        value /= 100;
        count -= 2;
        figures[count] = kDigitPairs[2 * pair];
        figures[count + 1] = kDigitPairs[2 * pair + 1];
    }
    if (count == 1)
        figures[0] = static_cast<char>('0' + value % 10);
}

// The text's length, 0 when the value is outside the range this handles;
// `has_point` tells whether the text shows a decimal point.
std::size_t measured_text(double value, char (&text)[32], bool& has_point)
{
    std::uint64_t bits;
    // The binary64 fields: a sign bit, an 11-bit biased exponent and 52 fraction bits.
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0)
        return 0;  // zero or subnormal
    // The implicit leading bit is added, so m is a 53-bit integer and the value is m * 2^e.
    const std::uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    // 1075 is the bias 1023 plus the 52 fraction bits. The checks send values of 2^53 and above,
    // and values below 2^-12, to the general conversion.
    const int e = biased - 1075;
    if (e > 0 || e < kLowestBinaryExponent)
        return 0;
    const double magnitude = negative ? -value : value;
    // The decimal exponent, first as the double comparisons give it, then
    // checked against the exact quotient.
    int exponent = kLowestExponent;
    // E.g. 123.45 passes the thresholds 1e-2 through 1e2 and stops at 1e3, giving exponent 2.
    while (exponent < kHighestExponent && magnitude >= kDecimalThresholds[exponent - kLowestExponent])
        ++exponent;
    std::uint64_t digits = 0;
    int half = -1;
    // Each try moves the exponent by one. After three scaled attempts, or once the exponent goes
    // below -3 (values under 1e-3), the general conversion takes over.
    for (int tries = 0;; ++tries) {
        if (exponent < kLowestExponent || tries > 2)
            return 0;
        // Scaling by 10^(16 - exponent) puts the leading significant digit in the 10^16 place, so
        // a correct exponent gives exactly 17 digits.
        if (!scaled(m, 16 - exponent, -e, digits, half))
            return 0;
        if (digits >= kPast17Digits)
            ++exponent;
        else if (digits < kSmallest17Digits)
            --exponent;
        else
            break;
    }
    // Round half to even: when the dropped part is exactly one half, ...12 stays ...12 and ...13
    // becomes ...14.
    if (half > 0 || (half == 0 && (digits & 1) != 0))
        ++digits;
    // Rounding 99999999999999999 up carries to 10^17, which becomes 10^16 with the exponent one
    // higher.
    if (digits == kPast17Digits) {
        digits = kSmallest17Digits;
        ++exponent;
    }
    char figures[17];
    // The split keeps each part within 32 bits: the top 9 figures and the low 8 figures.
    const std::uint64_t leading = digits / 100000000u;  // nine figures, the rest eight
    put_figures(static_cast<std::uint32_t>(leading), figures, 9);
    put_figures(static_cast<std::uint32_t>(digits - leading * 100000000u), figures + 9, 8);
    int last = 16;  // %g drops trailing zeros of the fraction
    char* out = text;
    if (negative)
        *out++ = '-';
    // %.17g uses fixed notation for decimal exponents from -4 to 16, which covers the whole range
    // here. The integer part is figures 0 through exponent.
    if (exponent >= 0) {
        // E.g. figures 12345000000000000 at exponent 2 leave last at 4 and give "123.45".
        while (last > exponent && figures[last] == '0')
            --last;
        std::memcpy(out, figures, static_cast<std::size_t>(exponent + 1));
        out += exponent + 1;
        has_point = last > exponent;
        if (has_point) {
            *out++ = '.';
            std::memcpy(out, figures + exponent + 1, static_cast<std::size_t>(last - exponent));
            out += last - exponent;
        }
    } else {
        // figures[0] is never '0' because digits is at least 10^16, so this stops there at the
        // latest. E.g. exponent -3 with figures 15000... gives "0.0015".
        while (figures[last] == '0')
            --last;
        *out++ = '0';
        *out++ = '.';
        for (int i = exponent; i < -1; ++i)
            *out++ = '0';
        std::memcpy(out, figures, static_cast<std::size_t>(last + 1));
        out += last + 1;
        has_point = true;
    }
    return static_cast<std::size_t>(out - text);
}

// Walks a lasting key list alongside an object's members.
class KeyCursor {
public:
    // The cursor only moves forward, so the key list must be in the order the object's members are
    // visited: byte order, with the shorter key first when one is a prefix of the other.
    explicit KeyCursor(const QuotedKeys& keys) : at_(keys.keys().data()), end_(at_ + keys.keys().size()) {}

    const std::string* quoted(const char* key, const char* key_end)
    {
        const std::size_t length = static_cast<std::size_t>(key_end - key);
        while (at_ != end_) {
            // Pointer equality finds a member whose name is the listed key's own storage without
            // comparing any bytes.
            if (at_->address == key)
                return &(at_++)->quoted;
            // Keys that are not lasting sit between lasting ones; a lasting
            // key that sorts before this one is absent from the object.
            int order = std::memcmp(at_->address, key, std::min(at_->length, length));
            if (order == 0)
                order = at_->length < length ? -1 : at_->length > length ? 1 : 0;
            if (order == 0)
                return &(at_++)->quoted;
            // A listed key that sorts after this member means the member is not listed; the cursor
            // stays put for the members that follow.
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
            // Only the top-level object uses the key list; nested values get nullptr.
            append_value(out, value[i], nullptr);
        }
        out += ']';
        return;
    }
    case Json::objectValue: {
        out += '{';
        // With no key list, the empty one makes the cursor match nothing, so every key goes
        // through append_quoted.
        static const QuotedKeys kNone;
        KeyCursor cursor(top_level_keys != nullptr ? *top_level_keys : kNone);
        bool first = true;
        const auto end = value.end();
        for (auto it = value.begin(); it != end; ++it) {
            if (!first)
                out += ',';
            first = false;
            const char* key_end = nullptr;
            const char* key = it.memberName(&key_end);
            // The stored text of a listed key already includes its quotes and colon.
            if (const std::string* quoted = cursor.quoted(key, key_end)) {
                out += *quoted;
            } else {
                append_quoted(out, key, key_end);
                out += ':';
            }
            append_value(out, *it, nullptr);
        }
        out += '}';
        return;
    }
    }
}

}  // namespace

// Each key is quoted once here, colon included. Its address and length are kept for KeyCursor to
// compare, so the viewed storage must outlive this object.
QuotedKeys::QuotedKeys(const std::vector<std::string_view>& keys)
{
    keys_.reserve(keys.size());
    for (std::string_view key : keys) {
        std::string quoted;
        append_quoted(quoted, key.data(), key.data() + key.size());
        quoted += ':';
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
    // Byte by byte: common control characters get short escapes, and every other byte goes through
    // code_point, which may consume a whole sequence.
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
    // NaN is written as null, and infinities as a number whose exponent is far beyond double
    // range.
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? "null" : value < 0 ? "-1e+9999" : "1e+9999";
        return;
    }
    char text[32];
    bool has_point = false;
    std::size_t length = measured_text(value, text, has_point);
    if (length == 0) {
        // The general format with 17 digits matches %.17g, e.g. 1e20 gives "1e+20" and 0.0001
        // gives "0.0001".
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, kRealDigits).ptr;
        length = static_cast<std::size_t>(end - text);
        // An exponent also marks the text as a real, so "1e+20" gets no ".0".
        has_point = std::memchr(text, '.', length) != nullptr || std::memchr(text, 'e', length) != nullptr;
    }
    // A real keeps a point, so that it reads back as one.
    if (!has_point) {
        // E.g. 42.0 is measured as "42" and written as "42.0".
        text[length++] = '.';
        text[length++] = '0';
    }
    out.append(text, length);
}

void append_compact_json(const Json::Value& value, std::string& out, const QuotedKeys& top_level_keys)
{
    append_value(out, value, &top_level_keys);
    out += '\n';
}

}  // namespace xk83t
