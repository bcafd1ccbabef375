#pragma once

// What an operator's register write came to, as the gateway tells the
// operator, logs it in the audit log and answers it on every way in.

namespace xk83t_host {

enum class WriteVerdict {
    confirmed,  // the device echoed what was written
    mismatch,   // the device answered, but its echo differs
    failed,     // no good answer within the line's timeout and tries
    refused,    // not allowed (or not a valid request): never sent
};

constexpr const char* verdict_name(WriteVerdict verdict)
{
    switch (verdict) {
    case WriteVerdict::confirmed:
        return "confirmed";
    case WriteVerdict::mismatch:
        return "mismatch";
    case WriteVerdict::failed:
        return "failed";
    case WriteVerdict::refused:
        return "refused";
    }
    return "failed";
}

}  // namespace xk83t_host
