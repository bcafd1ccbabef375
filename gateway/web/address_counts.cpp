/*
 * Keeps a mutex-guarded count per address; AddressSlot takes one for its own lifetime only when
 * that leaves the address within a limit.
 */
#include "address_counts.h"

namespace xk83t_host {

int AddressCounts::add(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ++held_[address];
}

void AddressCounts::remove(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = held_.find(address);
    if (found != held_.end() && --found->second <= 0)
        held_.erase(found);
}

int AddressCounts::held(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = held_.find(address);
    return found == held_.end() ? 0 : found->second;
}

// Adds first, then gives back if over the limit. With most 2 and two already held, add returns 3,
// taken_ is false, and the count goes back to 2.
AddressSlot::AddressSlot(AddressCounts& counts, const std::string& address, int most)
    : counts_(counts), address_(address), taken_(counts.add(address) <= most)
{
    if (!taken_)
        counts_.remove(address_);
}

AddressSlot::~AddressSlot()
{
    if (taken_)
        counts_.remove(address_);
}

}  // namespace xk83t_host
