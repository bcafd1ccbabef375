#pragma once

// zlib's deflate for what the history stores in bulk.

#include <cstddef>
#include <vector>

namespace xk83t_host {

// How hard deflate works: the history keeps its blobs for months, the
// outbox most often for a second, and a display document deflates four
// times faster at the usual level for 6 % more bytes.
enum class Deflate { Smallest, Usual };

std::vector<unsigned char> deflate_bytes(const unsigned char* data, std::size_t length,
                                         Deflate effort = Deflate::Smallest);
// Throws std::runtime_error when the bytes are not what deflate_bytes made.
std::vector<unsigned char> inflate_bytes(const unsigned char* data, std::size_t length);

}  // namespace xk83t_host
