#include "device_write.h"

#include <control/control_codes.h>

#include <cstring>

namespace xk83t_host {

namespace {

// Any code the device does not handle itself answers the outcome of its
// last register write in 4 bytes before the host's handler runs; the
// reference host's handler leaves them as they are.
constexpr int kAskWriteOutcome = 0;

// The request body of 206 and 210: the first register, then the values,
// each a native 16-bit word.
std::vector<unsigned char> request_body(const WriteRequest& request)
{
    std::vector<std::uint16_t> words;
    words.push_back(static_cast<std::uint16_t>(request.first_register));
    words.insert(words.end(), request.values.begin(), request.values.end());
    std::vector<unsigned char> body(words.size() * sizeof(std::uint16_t));
    std::memcpy(body.data(), words.data(), body.size());
    return body;
}

int judged_outcome(SPModbus& device)
{
    int outcome = xk83t::kWritePending;
    int out_len = 0;
    device.DeviceIoControl(kAskWriteOutcome, nullptr, 0, &outcome, sizeof outcome, out_len);
    return out_len == static_cast<int>(sizeof outcome) ? outcome : xk83t::kWritePending;
}

}  // namespace

std::optional<std::string> write_refusal(const WriteRequest& request, const WritePermissions& permissions)
{
    if (request.values.empty())
        return std::string("no value to write");
    if (request.values.size() > kMostRegistersPerWrite)
        return "at most " + std::to_string(kMostRegistersPerWrite) + " registers in one write, not " +
               std::to_string(request.values.size());
    if (request.first_register < 0 ||
        request.first_register + static_cast<long long>(request.values.size()) - 1 > kHighestRegister)
        return "registers run from 0 to " + std::to_string(kHighestRegister);
    return permissions.refusal(request.first_register, request.values);
}

WriteResult carry_out_write(SPModbus& device, int unit, ModbusLink& link, ReferenceHost& host,
                            const WriteRequest& request)
{
    // The read the device queued for its cycle goes: that cycle is over.
    host.drop_requests(device);
    const std::vector<unsigned char> body = request_body(request);
    const int code = request.values.size() == 1 ? xk83t::kControlSingleWrite : xk83t::kControlMultipleWrite;
    int out_len = 0;
    int rc = -1;
    try {
        rc = device.DeviceIoControl(code, body.data(), static_cast<int>(body.size()), nullptr, 0, out_len);
    } catch (const std::exception& e) {
        host.drop_requests(device);
        return {WriteVerdict::failed, std::string("the plug-in threw: ") + e.what()};
    }
    if (rc != 0) {
        host.drop_requests(device);
        return {WriteVerdict::failed, "the plug-in refused the request (" + std::to_string(rc) + ")"};
    }
    const CycleOutcome sent = run_exchanges(device, unit, link, host);
    if (sent.failed_at > 0)
        return {WriteVerdict::failed, sent.error};
    switch (judged_outcome(device)) {
    case xk83t::kWriteEchoed:
        return {WriteVerdict::confirmed, ""};
    case xk83t::kWriteMismatch:
        return {WriteVerdict::mismatch, "the device's echo differs from what was written"};
    default:
        return {WriteVerdict::failed, "the device judged no reply"};
    }
}

std::string write_text(const WriteRequest& request)
{
    std::string text = std::to_string(request.first_register) + "=";
    for (std::size_t i = 0; i < request.values.size(); ++i)
        text += (i ? "," : "") + std::to_string(request.values[i]);
    return text;
}

}  // namespace xk83t_host
