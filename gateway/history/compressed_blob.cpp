/*
 * Deflates bytes with zlib behind a four-byte little-endian length prefix, and inflates them back
 * by reading that prefix to size the output buffer exactly, so inflating needs only one zlib call.
 */
#include "compressed_blob.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace xk83t_host {

namespace {

// The inflated length leads the stream, so that inflating is one call.
constexpr std::size_t kLengthBytes = 4;

}  // namespace

std::vector<unsigned char> deflate_bytes(const unsigned char* data, std::size_t length, Deflate effort)
{
    // compressBound gives deflate's worst-case size, so compress2 cannot run out of room;
    // compress2 then lowers room to the bytes it really used, and the vector is cut to that.
    uLongf room = compressBound(static_cast<uLong>(length));
    std::vector<unsigned char> out(kLengthBytes + room);
    for (std::size_t i = 0; i < kLengthBytes; ++i)
        out[i] = static_cast<unsigned char>(length >> (8 * i));
    if (compress2(out.data() + kLengthBytes, &room, data, static_cast<uLong>(length),
                  effort == Deflate::Smallest ? Z_BEST_COMPRESSION : Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("deflate failed");
    out.resize(kLengthBytes + room);
    return out;
}

std::vector<unsigned char> inflate_bytes(const unsigned char* data, std::size_t length)
{
    if (length < kLengthBytes)
        throw std::runtime_error("a deflated blob too short to hold its length");
    std::uint32_t expected = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i)
        expected |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    std::vector<unsigned char> out(expected);
    // A stream that inflates to fewer bytes than its prefix states is rejected like a zlib error.
    uLongf got = expected;
    if (uncompress(out.data(), &got, data + kLengthBytes, static_cast<uLong>(length - kLengthBytes)) != Z_OK ||
        got != expected)
        throw std::runtime_error("a deflated blob that does not inflate");
    return out;
}

}  // namespace xk83t_host
