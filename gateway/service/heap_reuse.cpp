#include "heap_reuse.h"

#include <malloc.h>

namespace xk83t_host {

namespace {

// A heap keeps up to this much free memory at its top instead of returning
// it: more than a cycle's worth, little beside what a host of a hundred
// devices holds.
constexpr int kKeptFreeBytes = 4 << 20;
// Blocks of this size and more are mapped on their own, and unmapped when
// freed; smaller ones come from the heap and are reused. Setting the
// threshold above also fixes this one, which the library would otherwise
// raise by itself.
constexpr int kOwnMappingBytes = 1 << 20;

}  // namespace

void keep_freed_memory_for_reuse()
{
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}

}  // namespace xk83t_host
