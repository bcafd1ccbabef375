#include "control_requests.h"

#include "control_codes.h"

#include <json/reader.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace xk83t {
namespace {

// An address and one value, or an address and at least one value.
constexpr int kShortestWrite = 4;

static_assert(sizeof(int) == 4, "the write outcome is answered in 4 bytes");

// Bytes the caller's buffer can take: none through a null pointer or a
// negative count.
int usable_capacity(const void* out, int out_cap)
{
    return out == nullptr || out_cap < 0 ? 0 : out_cap;
}

// A request that announces bytes it does not carry is refused before it
// touches the exchange state, so a pending write keeps its outcome.
bool input_readable(const void* in, int in_len)
{
    return in_len >= 0 && (in != nullptr || in_len == 0);
}

std::uint16_t input_word(const void* in, int index)
{
    std::uint16_t word;
    std::memcpy(&word, static_cast<const unsigned char*>(in) + 2 * index, sizeof word);
    return word;
}

// The reader refuses nesting beyond its stack limit by throwing; a body it
// refuses that way is not JSON to us either, and must not reach the host as
// an exception.
bool parses_as_json(const void* in, int in_len)
{
    std::string text;
    if (in_len > 0)
        text.assign(static_cast<const char*>(in), static_cast<std::size_t>(in_len));
    Json::Reader reader;
    Json::Value root;
    try {
        return reader.parse(text, root, true);
    } catch (const Json::Exception&) {
        return false;
    }
}

void take_exchange(SPModbus& master, int& write_outcome, int code)
{
    master.state_ = code;
    write_outcome = kWritePending;
    master.OpenPort();
}

}  // namespace

int start_single_write(SPModbus& master, WriteCheck write, const void* in, int in_len)
{
    if (!input_readable(in, in_len) || in_len < kShortestWrite)
        return -1;
    const std::uint16_t address = input_word(in, 0);
    const std::uint16_t value = input_word(in, 1);
    take_exchange(master, write.outcome, kControlSingleWrite);
    write.expect = value;
    master.modbus_write_register(address, value);
    return 0;
}

int start_multiple_write(SPModbus& master, WriteCheck write, const void* in, int in_len)
{
    if (!input_readable(in, in_len) || in_len < kShortestWrite)
        return -1;
    const int count = in_len / 2 - 1;
    const std::uint16_t address = input_word(in, 0);
    // The request body need not be aligned for 16-bit access.
    std::vector<unsigned short> values(static_cast<std::size_t>(count));
    std::memcpy(values.data(), static_cast<const unsigned char*>(in) + 2, values.size() * 2);
    take_exchange(master, write.outcome, kControlMultipleWrite);
    write.expect = count;
    master.modbus_write_registers(address, count, values.data());
    return 0;
}

int pass_host_request(SPModbus& master, int& write_outcome, int code, const void* in, int in_len, void* out,
                      int out_cap, int& out_len, bool body_must_parse)
{
    if (!input_readable(in, in_len))
        return -1;
    take_exchange(master, write_outcome, code);
    if (body_must_parse && !parses_as_json(in, in_len))
        return -1;
    return master.SMDVDevice::DeviceIoControl(code, in, in_len, out, out_cap, out_len);
}

int answer_document_text(const std::string& text, void* out, int out_cap, int& out_len)
{
    out_len = static_cast<int>(text.size());
    if (text.size() > static_cast<std::size_t>(usable_capacity(out, out_cap)))
        return -1;
    std::memcpy(out, text.data(), text.size());
    return 0;
}

int answer_document_address(const Json::Value* document, void* out, int out_cap, int& out_len)
{
    out_len = static_cast<int>(sizeof document);
    if (usable_capacity(out, out_cap) < static_cast<int>(sizeof document))
        return -1;
    std::memcpy(out, &document, sizeof document);
    return 0;
}

int pass_with_write_outcome(SPModbus& master, int write_outcome, int code, const void* in, int in_len, void* out,
                            int out_cap, int& out_len)
{
    if (usable_capacity(out, out_cap) >= static_cast<int>(sizeof write_outcome)) {
        std::memcpy(out, &write_outcome, sizeof write_outcome);
        out_len = static_cast<int>(sizeof write_outcome);
    } else {
        out_len = 0;
    }
    return master.SMDVDevice::DeviceIoControl(code, in, in_len, out, out_cap, out_len);
}

}  // namespace xk83t
