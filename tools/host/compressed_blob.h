#pragma once

// zlib's deflate for what the history stores in bulk.

#include <cstddef>
#include <vector>

namespace xk83t_host {

std::vector<unsigned char> deflate_bytes(const unsigned char* data, std::size_t length);
// Throws std::runtime_error when the bytes are not what deflate_bytes made.
std::vector<unsigned char> inflate_bytes(const unsigned char* data, std::size_t length);

}  // namespace xk83t_host
