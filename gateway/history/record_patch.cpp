/*
 * Encodes the difference between two equal-length records as runs of replacement bytes, and
 * applies such runs to a copy of the earlier record. make_patch opens a run at each changed byte
 * and widens it over nearby changes; apply_patch checks each run against the bounds of both the
 * patch and the record.
 */
#include "record_patch.h"

#include <stdexcept>

namespace xk83t_host {

namespace {

// A patch is a list of runs: offset (2 bytes), length (1 byte), new bytes.
constexpr std::size_t kRunHeader = 3;
// The largest run length fits the length byte, and the largest record offset fits the two offset
// bytes.
constexpr std::size_t kLongestRun = 255;
constexpr std::size_t kLongestRecord = 65535;
// Unchanged bytes shorter than a run header are cheaper inside the run.
constexpr std::size_t kJoinGap = kRunHeader;

}  // namespace

std::optional<Bytes> make_patch(const Bytes& before, const Bytes& after)
{
    if (before.size() != after.size() || after.size() > kLongestRecord)
        return std::nullopt;
    Bytes patch;
    std::size_t i = 0;
    while (i < after.size()) {
        if (before[i] == after[i]) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;  // one past the run's last changed byte
        // Changes at 10 and 12 make one run of 3 bytes; changes at 10 and 14 make two runs. The j
        // - i bound keeps a run at 255 bytes or fewer.
        for (std::size_t j = end; j < after.size() && j - i < kLongestRun && j < end + kJoinGap; ++j)
            if (before[j] != after[j])
                end = j + 1;
        // The offset is written low byte first.
        patch.push_back(static_cast<unsigned char>(i & 0xff));
        patch.push_back(static_cast<unsigned char>(i >> 8));
        patch.push_back(static_cast<unsigned char>(end - i));
        patch.insert(patch.end(), after.begin() + static_cast<long>(i), after.begin() + static_cast<long>(end));
        i = end;
    }
    return patch;
}

Bytes apply_patch(const Bytes& before, const Bytes& patch)
{
    Bytes after = before;
    std::size_t p = 0;
    while (p < patch.size()) {
        if (patch.size() - p < kRunHeader)
            throw std::runtime_error("a record patch cut short");
        const std::size_t offset = patch[p] | (static_cast<std::size_t>(patch[p + 1]) << 8);
        const std::size_t length = patch[p + 2];
        p += kRunHeader;
        // A run whose length exceeds the rest of the patch, or whose end passes the record's end,
        // is rejected before any copy.
        if (length > patch.size() - p || offset + length > after.size())
            throw std::runtime_error("a record patch that does not fit its record");
        std::copy(patch.begin() + static_cast<long>(p), patch.begin() + static_cast<long>(p + length),
                  after.begin() + static_cast<long>(offset));
        p += length;
    }
    return after;
}

}  // namespace xk83t_host
