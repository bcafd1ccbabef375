#pragma once

// The steps of each control request, over the host's Modbus master and the
// device's write outcome. The device dispatches on the code; each function
// returns the request's result.

#include <sdk/spmodbus.h>

#include <json/value.h>

#include <string>

namespace xk83t {

// The device's record of its last register write.
struct WriteCheck {
    int& outcome;  // a WriteOutcome
    int& expect;   // value written (206) or registers written (210)
};

int start_single_write(SPModbus& master, WriteCheck write, const void* in, int in_len);
int start_multiple_write(SPModbus& master, WriteCheck write, const void* in, int in_len);

// 310 and 320: the exchange is taken over, the body checked when asked, and
// the request passed to the host's own handler unchanged.
int pass_host_request(SPModbus& master, int& write_outcome, int code, const void* in, int in_len, void* out,
                      int out_cap, int& out_len, bool body_must_parse);

// 801 and 803, once the document is current.
int answer_document_text(const std::string& text, void* out, int out_cap, int& out_len);
int answer_document_address(const Json::Value* document, void* out, int out_cap, int& out_len);

// Any other code: the write outcome first, then the host's handler.
int pass_with_write_outcome(SPModbus& master, int write_outcome, int code, const void* in, int in_len, void* out,
                            int out_cap, int& out_len);

}  // namespace xk83t
