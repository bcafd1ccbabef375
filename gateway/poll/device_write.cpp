/*
 * Checks and carries out operator register writes. write_request_fault turns a JSON body into a
 * WriteRequest, and write_refusal checks its size, its range and the device's permissions.
 * carry_out_write first drops what the device had queued, then hands the write to the device as
 * one control request, runs its exchanges on the line and asks the device how it judged the echo.
 * write_text renders a request for log lines.
 */
#include "device_write.h"

#include "shared/outside_text.h"

#include <control/control_codes.h>

#include <algorithm>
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
    // The register goes in as the first word, then the values: register 4101 with values 7, 8 and
    // 9 gives four words, eight bytes, in the host's own byte order.
    std::vector<std::uint16_t> words;
    words.push_back(static_cast<std::uint16_t>(request.first_register));
    words.insert(words.end(), request.values.begin(), request.values.end());
    std::vector<unsigned char> body(words.size() * sizeof(std::uint16_t));
    std::memcpy(body.data(), words.data(), body.size());
    return body;
}

int judged_outcome(SPModbus& device)
{
    // Starts as pending, so a reply that does not fill a whole int reads as pending, which
    // carry_out_write reports as a failure.
    int outcome = xk83t::kWritePending;
    int out_len = 0;
    device.DeviceIoControl(kAskWriteOutcome, nullptr, 0, &outcome, sizeof outcome, out_len);
    return out_len == static_cast<int>(sizeof outcome) ? outcome : xk83t::kWritePending;
}

constexpr std::size_t kLongestName = 100;
constexpr std::size_t kLongestNote = 1000;
const char* const kRequestMembers[] = {"register", "values", "by", "note"};

std::optional<long long> whole_number(const Json::Value& v)
{
    // Accepts JSON integers and doubles with no fraction, so 7.0 gives 7, while 7.5, strings and
    // booleans give nothing.
    if (!v.isIntegral() || (v.isDouble() && v.asDouble() != static_cast<double>(v.asLargestInt())) ||
        (v.isUInt64() && !v.isInt64()))
        return std::nullopt;
    return v.asLargestInt();
}

}  // namespace

std::string text_member_fault(const Json::Value& value, const std::string& name, std::size_t longest, bool required)
{
    if (value.isNull())
        return required ? name + ": required" : std::string();
    if (!value.isString())
        return name + ": must be a string";
    const std::string text = value.asString();
    // Only a required member must hold more than spaces and tabs; an optional one may be blank.
    if (required && text.find_first_not_of(" \t") == std::string::npos)
        return name + ": must not be empty";
    // The limit counts bytes, not characters, so multibyte text reaches it sooner.
    if (text.size() > longest)
        return name + ": at most " + std::to_string(longest) + " bytes";
    // Kept, and later shown on terminals and pages: one line of plain text.
    const std::string fault = free_text_fault(text);
    return fault.empty() ? std::string() : name + ": " + fault;
}

std::string write_request_fault(const Json::Value& body, const std::vector<std::string>& extra, WriteRequest& request)
{
    // Unknown members are checked first, so a body with an unknown member and a bad register
    // reports the unknown member; extra lets a caller accept members of its own.
    for (const std::string& name : body.getMemberNames())
        if (std::find(std::begin(kRequestMembers), std::end(kRequestMembers), name) == std::end(kRequestMembers) &&
            std::find(extra.begin(), extra.end(), name) == extra.end())
            return "unknown member \"" + name + "\"";
    const std::optional<long long> first = whole_number(body["register"]);
    if (!first || *first < 0 || *first > kHighestRegister)
        return "register: must be a whole number from 0 to " + std::to_string(kHighestRegister);
    // request is filled as each member passes, so after a fault it may already hold this body's
    // register or some of its values.
    request.first_register = static_cast<int>(*first);
    const Json::Value& values = body["values"];
    if (!values.isArray() || values.empty() || values.size() > kMostRegistersPerWrite)
        return "values: must be a list of 1 to " + std::to_string(kMostRegistersPerWrite) + " values";
    request.values.clear();
    for (const Json::Value& v : values) {
        const std::optional<long long> value = whole_number(v);
        if (!value || *value < 0 || *value > kHighestRegisterValue)
            return "values: each must be a whole number from 0 to " + std::to_string(kHighestRegisterValue);
        request.values.push_back(static_cast<std::uint16_t>(*value));
    }
    // Both faults are computed, and when both members are wrong the one for by is returned.
    for (const std::string& fault : {text_member_fault(body["by"], "by", kLongestName, true),
                                     text_member_fault(body["note"], "note", kLongestNote, false)})
        if (!fault.empty())
            return fault;
    request.by = body["by"].asString();
    request.note = body["note"].asString();
    return {};
}

std::optional<std::string> write_refusal(const WriteRequest& request, const WritePermissions& permissions)
{
    if (request.values.empty())
        return std::string("no value to write");
    if (request.values.size() > kMostRegistersPerWrite)
        return "at most " + std::to_string(kMostRegistersPerWrite) + " registers in one write, not " +
               std::to_string(request.values.size());
    // The last register is first + count - 1, summed as long long so that int cannot overflow:
    // register 10 with 3 values ends at 12.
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
    // One value uses the single-register control and more use the multiple-register one;
    // request_body builds the same body for both.
    const int code = request.values.size() == 1 ? xk83t::kControlSingleWrite : xk83t::kControlMultipleWrite;
    int out_len = 0;
    int rc = -1;
    try {
        rc = device.DeviceIoControl(code, body.data(), static_cast<int>(body.size()), nullptr, 0, out_len);
    } catch (const std::exception& e) {
        // Dropped again so that nothing the plug-in queued before it threw is left for the next
        // exchanges.
        host.drop_requests(device);
        return {WriteVerdict::failed, std::string("the plug-in threw: ") + e.what()};
    }
    if (rc != 0) {
        host.drop_requests(device);
        return {WriteVerdict::failed, "the plug-in refused the request (" + std::to_string(rc) + ")"};
    }
    // The write's exchanges run on the line like a cycle's; failed_at above zero means one of them
    // failed, and its error becomes the detail.
    const CycleOutcome sent = run_exchanges(device, unit, link, host);
    if (sent.failed_at > 0)
        return {WriteVerdict::failed, sent.error};
    // Only an echoed write is confirmed; pending, or any other value the device reports, is a
    // failure.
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
    // The values follow the register, joined by commas with none trailing: register 12 with values
    // 5 and 6 gives "12=5,6".
    std::string text = std::to_string(request.first_register) + "=";
    for (std::size_t i = 0; i < request.values.size(); ++i)
        text += (i ? "," : "") + std::to_string(request.values[i]);
    return text;
}

}  // namespace xk83t_host
