#pragma once

// The XK83T DC power distribution monitor as the host sees it. Every
// operation the host can call is defined in xk83t.cpp; the feature folders
// supply the steps over plain inputs.

#include "uni_data_device.h"

#include <acquisition/record.h>
#include <control/control_codes.h>
#include <control/document_text.h>
#include <display/document_builder.h>

#include <cstdint>

class XK83T : public UniDataDevice<XK83T_Data_t, SPModbus, xk83t::kRecordTypeId> {
public:
    XK83T();
    ~XK83T() override;

    double Get_Value(unsigned int index, const std::string& name) const override;
    int InitSetting(const Json::Value& settings) override;
    int RefreshStatus() override;
    int process_payload(SPModbus::tab_type table, unsigned int length) override;
    void RunCheckThreshold() override;
    int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) override;
    void GenJsonData() override;

    // Writers of one record block's display members, for a host that lays
    // out blocks of its own. They write json_ unlocked: the caller holds
    // mutex_ or owns the device alone.
    void _xk83t_Inline(char* block, const char* prefix, int index, const char* line);
    void _xk83t_Feeder(char* block, const char* prefix, int index, const char* f1, const char* f2,
                       const char* f3);
    void _xk83t_ASwitchStatus(char* reg, const char* prefix, int number, const char* number_text);
    void _xk83t_BSwitchStatus(char* reg, const char* prefix, int number, const char* number_text);

    // The outcome of the last register write (a WriteOutcome) and what its
    // echo must show. Plain integers, shared with the polling path as the
    // host serialises them.
    int write_outcome() const { return write_result_; }
    int write_expect() const { return write_expect_; }

    // The document's text as code 801 answers it, made current first.
    std::string document_text();

    // UniDataDevice::with_lock, for code outside the device: what f does to
    // the document is not seen by the device, so the next rebuild walks it.
    template <typename F>
    decltype(auto) with_lock(F&& f)
    {
        return UniDataDevice::with_lock([&](Guarded& g) -> decltype(auto) {
            document_builder_.document_touched();
            return std::forward<F>(f)(g);
        });
    }

protected:
    int write_result_ = xk83t::kWritePending;
    int write_expect_ = -1;

private:
    // The compact text of the document, written again only after it changed.
    // The caller holds mutex_.
    const std::string& document_text_locked();
    void document_changed_locked() { ++document_version_; }

    // Guarded by mutex_, like json_.
    xk83t::DocumentBuilder document_builder_;
    std::uint64_t document_version_ = 0;  // moved on by every change the device makes
    xk83t::DocumentText document_text_{lasting_keys()};

    // The display plan's member names, quoted once per process.
    static const xk83t::QuotedKeys& lasting_keys();
};
