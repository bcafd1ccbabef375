#pragma once

// A record as the bytes that differ from the record before it: consecutive
// records of a device differ in a few dozen of their 2585 bytes.

#include <optional>
#include <vector>

namespace xk83t_host {

using Bytes = std::vector<unsigned char>;

// Nothing when the records differ in length (a patch keeps the length).
std::optional<Bytes> make_patch(const Bytes& before, const Bytes& after);
// Throws std::runtime_error for a patch that does not fit before.
Bytes apply_patch(const Bytes& before, const Bytes& patch);

}  // namespace xk83t_host
