/*
 * Checks and escapes text from outside by decoding it one UTF-8 character at a time with
 * decode_at. free_text_fault stops at the first character it refuses and names it in words.
 * terminal_text uses the same decoding but writes refused characters and undecodable bytes as
 * escapes instead. After a bad byte it steps on by one byte, so every byte of the text ends up
 * shown.
 */
#include "outside_text.h"

#include <cstdio>

namespace xk83t_host {

namespace {

// One character decoded from UTF-8: its code point and its length in bytes;
// length 0 when the bytes at that place are no UTF-8 (overlong forms and
// surrogates included).
struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;
};

Decoded decode_at(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length;
    char32_t code;
    char32_t least;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        // A continuation byte (10xxxxxx), or any byte from 0xF8 up, starts no character.
        return {};
    }
    // A sequence cut short by the end of the text is refused before any byte past the end is read.
    if (at + length > text.size())
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {};
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // A code below least is an overlong form: C0 80 decodes to 0, which is under 0x80, so it is
    // refused. Code points past 0x10FFFF and surrogates are refused too.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {};
    return {code, length};
}

bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The characters that reorder the text after them: embeddings, overrides
// and isolates.
bool is_bidi_control(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string code_point_name(char32_t c)
{
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
}

}  // namespace

std::string free_text_fault(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode_at(text, at);
        // at counts bytes, not characters: "é" followed by 0xFF reports byte 2.
        if (d.length == 0)
            return "is not UTF-8 (byte " + std::to_string(at) + ")";
        if (is_control(d.code))
            return "holds a control character (" + code_point_name(d.code) + ")";
        if (is_bidi_control(d.code))
            return "holds a bidirectional control (" + code_point_name(d.code) + ")";
        at += d.length;
    }
    return {};
}

std::string terminal_text(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode_at(text, at);
        char escaped[16];
        if (d.length == 0) {
            // Only the bad byte is written out. The next byte is tried as a fresh start, so a
            // cut-off "E4 B8" becomes \xE4\xB8.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
            shown += escaped;
            ++at;
            continue;
        }
        if (is_control(d.code) || is_bidi_control(d.code)) {
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(d.code));
            shown += escaped;
        } else {
            shown.append(text, at, d.length);
        }
        at += d.length;
    }
    return shown;
}

}  // namespace xk83t_host
