#pragma once

// Where the records a device saves go: straight to the history file, or
// kept until its polling cycle is written as a whole.

#include <cstddef>
#include <ctime>

namespace xk83t_host {

class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void append(unsigned data_id, const unsigned char* record, std::size_t length, std::time_t saved_at) = 0;
};

}  // namespace xk83t_host
