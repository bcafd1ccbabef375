#pragma once

// A host Modbus device built around one fixed-size data record: it owns the
// record, the alarm rule tables and the display document, and completes
// every polling cycle (time stamp, publish, alarms, history).
//
// Locking: mutex_ guards what Guarded lists (the record, the alarm mode, the
// rule tables, the document and the cycle time it was built from). It is
// never held across a call into the host's master or across a rule-file
// read, and never while GenJsonData runs (GenJsonData takes it itself). The
// evaluation of a cycle's rules holds it for its whole run, host calls
// included, so a host's threshold service must not call back into the device
// on that thread.

#include <alarms/rule_evaluation.h>
#include <config/alarm_mode.h>
#include <config/rule_tables.h>
#include <config/settings_tables.h>

#include <sdk/clock.h>
#include <sdk/console.h>
#include <sdk/spmodbus.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

template <typename Data, typename Base, int RecordTypeId>
class UniDataDevice : public Base {
public:
    using ThresholdRule = xk83t::ThresholdRule;

    UniDataDevice()
    {
        std::memset(&data_, 0, sizeof data_);
        b_mode_ = xk83t::kModeAnalogRules;
    }
    ~UniDataDevice() override = default;

    int LoadFromCache(const unsigned char* bytes, int length) override
    {
        if (bytes == nullptr || length != static_cast<int>(sizeof(Data)))
            return 0;
        store_block(0, bytes, sizeof(Data));
        this->data_ready_ = true;
        RoundDone();
        return 1;
    }
    using Base::LoadFromCache;

    void RoundDone() override
    {
        this->data_ready_ = true;
        const boost::posix_time::ptime now = xk83t::local_now();
        const TTime stamp = get_ttime(now);
        with_lock([&](Guarded& g) {
            // GenJsonData compares the cycle time under mutex_, possibly on a
            // control request's thread.
            g.cycle_time = now;
            std::memcpy(&g.record.update_time, &stamp, sizeof stamp);
        });
        this->SendSP(RecordTypeId, record_bytes(), sizeof(Data), false);
        this->Reset();
        this->check_seq_ = 1;
        this->alarm_flag_ = 0;
        RunCheckThreshold();
        const int mode = alarm_mode();
        if (xk83t::evaluates_rules(mode)) {
            GenJsonData();
            std::lock_guard<std::mutex> lock(mutex_);
            evaluate_rules_locked(mode);
        }
        xk83t::console_line("rvSize is ", this->rule_values_.size());
        this->alarm_flag_ |= static_cast<unsigned char>(this->DoBatchCheckThreshold(this->rule_values_));
        this->SaveDeviceHistory(record_bytes(), sizeof(Data));
        this->rule_values_.clear();
    }

    // Reads the alarm mode, the rule file and the threshold settings, then
    // hands the settings to the Modbus master. The files are read and the
    // master called without mutex_, so polling goes on meanwhile and a
    // master that calls back into the device on this thread does not
    // deadlock; the tables change in one step under the lock. Reader errors
    // propagate with the tables filled so far kept and the master not called.
    int InitSetting(const Json::Value& settings) override
    {
        const std::uint32_t id = store_data_id();
        int mode = alarm_mode();
        if (xk83t::read_alarm_mode(settings, mode)) {
            set_alarm_mode(mode);
            xk83t::console_line("InitSetting ", id, " b_mode_:", mode);
        }
        xk83t::SettingsTables tables = current_settings_tables(mode);
        const xk83t::RuleFileQuery query{this->DataId(), this->DeviceType(), xk83t::operator_name(mode)};
        try {
            xk83t::read_settings_tables(settings, query, mode, this->data_id_, tables);
        } catch (...) {
            keep_settings_tables(std::move(tables));
            throw;
        }
        keep_settings_tables(std::move(tables));
        return Base::InitSetting(settings);
    }

    // The report filter of mode 1; the caller holds mutex_.
    bool CheckAOReport(const std::string& fallback_id, const std::string& report_id, float value)
    {
        return xk83t::filter_ao_report(*this, fallback_id, report_id, value);
    }
    using Base::CheckAOReport;

    // One threshold map of mode 5; the caller holds mutex_.
    void CheckSignalThresholdMap(std::map<std::string, ThresholdRule>& rules, bool upper)
    {
        xk83t::check_threshold_map(*this, json_, rules, upper);
    }

    virtual void RunCheckThreshold() {}
    virtual void GenJsonData() {}

    // Everything mutex_ guards, by reference, for code that holds it.
    struct Guarded {
        Data& record;
        int& alarm_mode;
        xk83t::TextMap& alarm_info_map;
        xk83t::TextMap& signal_name_map;
        xk83t::TextMap& alarm_rule_map;
        xk83t::ThresholdMap& up_threshold_map;
        xk83t::ThresholdMap& up2_threshold_map;
        xk83t::ThresholdMap& low_threshold_map;
        xk83t::ThresholdMap& low2_threshold_map;
        boost::posix_time::ptime& document_time;  // the cycle the document shows
        Json::Value& document;
        xk83t::AiRuleMap& ai_rule_map;
        boost::posix_time::ptime& cycle_time;  // the host's last_update_
    };

    // Runs f(Guarded&) with mutex_ held and returns what it returns. For the
    // device itself and for tools and tests that look inside a device; f
    // must not call back into the device.
    template <typename F>
    decltype(auto) with_lock(F&& f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Guarded guarded{data_,
                        b_mode_,
                        alarm_info_map_,
                        signal_name_map_,
                        alarm_rule_map_,
                        up_threshold_map_,
                        up2_threshold_map_,
                        low_threshold_map_,
                        low2_threshold_map_,
                        json_time_,
                        json_,
                        ai_rule_map_,
                        this->last_update_};
        return std::forward<F>(f)(guarded);
    }

    // Copies taken under mutex_.
    int alarm_mode()
    {
        return with_lock([](Guarded& g) { return g.alarm_mode; });
    }
    void set_alarm_mode(int mode)
    {
        with_lock([mode](Guarded& g) { g.alarm_mode = mode; });
    }
    Json::Value document()
    {
        return with_lock([](Guarded& g) { return g.document; });
    }
    Data record()
    {
        return with_lock([](Guarded& g) { return g.record; });
    }

    // The live document, as control code 803 hands it out. Reading through
    // it races with the device's own writes unless the caller serialises
    // with the device.
    const Json::Value* document_address() const { return &json_; }

protected:
    // Every record this template serves begins with the 32-bit data id.
    std::uint32_t store_data_id()
    {
        const std::uint32_t id = this->DataId();
        store_block(0, &id, sizeof id);
        return id;
    }

    const unsigned char* record_bytes() const { return reinterpret_cast<const unsigned char*>(&data_); }

    // Copies one block of the record under mutex_, so a display build on
    // another thread never sees it half written.
    void store_block(std::size_t offset, const void* bytes, std::size_t length)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::memcpy(reinterpret_cast<unsigned char*>(&data_) + offset, bytes, length);
    }

    void evaluate_rules_locked(int mode)
    {
        switch (mode) {
        case xk83t::kModeAnalogRules:
            xk83t::evaluate_ai_rules(*this, json_, ai_rule_map_);
            break;
        case xk83t::kModeAlarmRules:
            xk83t::evaluate_alarm_rules(*this, json_, alarm_rule_map_, alarm_info_map_, signal_name_map_);
            break;
        case xk83t::kModeThresholdLimits:
            CheckSignalThresholdMap(up_threshold_map_, true);
            CheckSignalThresholdMap(up2_threshold_map_, true);
            CheckSignalThresholdMap(low_threshold_map_, false);
            CheckSignalThresholdMap(low2_threshold_map_, false);
            break;
        default:
            break;
        }
    }

private:
    xk83t::SettingsTables current_settings_tables(int mode)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        xk83t::SettingsTables tables;
        tables.ai_rules = ai_rule_map_;
        tables.alarm_rules = alarm_rule_map_;
        tables.alarm_info = alarm_info_map_;
        tables.signal_names = signal_name_map_;
        if (mode == xk83t::kModeAlarmRules) {
            tables.host_levels = this->threshold_level_map_;
            tables.host_values = this->threshold_value_map_;
        }
        return tables;
    }

    // Settings never remove a rule: entries are overwritten or added, so a
    // lookup the evaluation inserted meanwhile stays. Only mode 5 replaces
    // the four limit maps, and the host's tables only gain the keys that
    // mode 3's lookups inserted.
    void keep_settings_tables(xk83t::SettingsTables tables)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [key, rule] : tables.ai_rules)
            ai_rule_map_[key] = std::move(rule);
        for (auto& [key, rule] : tables.alarm_rules)
            alarm_rule_map_[key] = std::move(rule);
        for (auto& [key, text] : tables.alarm_info)
            alarm_info_map_[key] = std::move(text);
        for (auto& [key, text] : tables.signal_names)
            signal_name_map_[key] = std::move(text);
        this->threshold_level_map_.insert(tables.host_levels.begin(), tables.host_levels.end());
        this->threshold_value_map_.insert(tables.host_values.begin(), tables.host_values.end());
        if (tables.limits_read) {
            up_threshold_map_.swap(tables.limits[0]);
            up2_threshold_map_.swap(tables.limits[1]);
            low_threshold_map_.swap(tables.limits[2]);
            low2_threshold_map_.swap(tables.limits[3]);
        }
    }

protected:
    // The members in the order the host's ABI fixes. Code outside the device
    // reaches them through with_lock and the copies above.
    Data data_;
    int b_mode_ = xk83t::kModeAnalogRules;
    xk83t::TextMap alarm_info_map_;
    xk83t::TextMap signal_name_map_;
    xk83t::TextMap alarm_rule_map_;
    xk83t::ThresholdMap up_threshold_map_;
    xk83t::ThresholdMap up2_threshold_map_;
    xk83t::ThresholdMap low_threshold_map_;
    xk83t::ThresholdMap low2_threshold_map_;
    boost::posix_time::ptime json_time_;
    std::mutex mutex_;
    Json::Value json_;
    xk83t::AiRuleMap ai_rule_map_;
};
