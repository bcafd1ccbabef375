#pragma once

// How many of something each client address holds at once (connections,
// live streams), so that one client cannot take what every client shares.

#include <map>
#include <mutex>
#include <string>

namespace xk83t_host {

class AddressCounts {
public:
    // One more for address; what it holds now, this one included.
    int add(const std::string& address);
    // One fewer; an address that holds none is forgotten.
    void remove(const std::string& address);
    int held(const std::string& address) const;

private:
    mutable std::mutex mutex_;         // guards held_
    std::map<std::string, int> held_;  // only addresses that hold one or more
};

// One held for as long as it lives, when taking it left the address within
// most; otherwise nothing is held and taken() says so.
class AddressSlot {
public:
    AddressSlot(AddressCounts& counts, const std::string& address, int most);
    ~AddressSlot();
    AddressSlot(const AddressSlot&) = delete;
    AddressSlot& operator=(const AddressSlot&) = delete;

    bool taken() const { return taken_; }

private:
    AddressCounts& counts_;
    std::string address_;
    bool taken_;
};

}  // namespace xk83t_host
