#pragma once

// The names of the display documents' members, numbered once for the whole
// process. Every device of a host has the same few hundred members, so
// per-device tables hold these numbers instead of copies of the names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xk83t_host {

using SignalId = std::uint32_t;

// The name's number, given it on first sight; safe from any thread.
SignalId signal_id(std::string_view name);
// The same, with the name as the table keeps it (valid for the process):
// for a reader that orders members by name without copying each one.
struct NumberedName {
    SignalId id;
    std::string_view name;
};
NumberedName numbered_name(std::string_view name);
// The number of a name already seen, without adding it.
std::optional<SignalId> known_signal_id(std::string_view name);
// The name of a number signal_id gave; it stays valid for the process.
const std::string& signal_name(SignalId id);
// How many names have numbers: a table by signal number sized to it once
// needs no growing while the devices show the same members.
std::size_t signal_count();

}  // namespace xk83t_host
