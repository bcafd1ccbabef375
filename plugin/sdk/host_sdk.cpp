// Bodies of the host SDK, as the loading process supplies them to the
// plug-in. Every call into the host goes to host_services().

#include "host_services.h"
#include "provider.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Fallback used while nothing is installed: the base HostServices virtuals do nothing or return
// fixed values, so SDK calls made before set_host_services still have a target.
HostServices& builtin_services()
{
    static HostServices none;
    return none;
}

// Shared across threads; null selects builtin_services.
std::atomic<HostServices*> installed{nullptr};

}  // namespace

// Returns the old pointer so a scoped installer can put it back when it is done.
HostServices* set_host_services(HostServices* services)
{
    return installed.exchange(services);
}

HostServices& host_services()
{
    HostServices* s = installed.load();
    return s ? *s : builtin_services();
}

int deliver_reply(SPModbus& device, const unsigned short* words, unsigned int count)
{
    // Caps the count at the reply buffer size. A 200-word reply copies only 128 words and
    // process_payload is told 128, so reply_ is never written past its end.
    count = std::min(count, SPModbus::kReplyWords);
    // Nothing is copied for a null or empty reply, but process_payload is still called with the
    // count, so the device sees every delivery.
    if (words != nullptr && count > 0)
        std::memcpy(device.reply_, words, count * sizeof(unsigned short));
    // Every good reply is reported as holding-register data.
    return device.process_payload(SPModbus::TAB_HOLDING_REGISTERS, count);
}

int deliver_error(SPModbus& device)
{
    return device.on_error();
}

TTime get_ttime(boost::posix_time::ptime t)
{
    TTime stamp{};
    // Special times such as not-a-date-time yield an all-zero stamp instead of reaching date(),
    // which has no calendar value for them.
    if (t.is_special())
        return stamp;
    const auto date = t.date();
    const auto time = t.time_of_day();
    // Each field is narrowed to its packed width: the year takes 16 bits and the rest take 8.
    stamp.year = static_cast<std::uint16_t>(date.year());
    stamp.month = static_cast<std::uint8_t>(date.month().as_number());
    stamp.day = static_cast<std::uint8_t>(date.day());
    stamp.hour = static_cast<std::uint8_t>(time.hours());
    stamp.minute = static_cast<std::uint8_t>(time.minutes());
    stamp.second = static_cast<std::uint8_t>(time.seconds());
    return stamp;
}

Provider::~Provider() = default;
SMDSPDeviceProvider::~SMDSPDeviceProvider() = default;

VDeviceInterface::VDeviceInterface() = default;
VDeviceInterface::~VDeviceInterface() = default;

SMDVDevice::SMDVDevice() = default;
SMDVDevice::~SMDVDevice() = default;

// Forwards to the host's own handler, whose result and out_len come back to the caller unchanged.
int SMDVDevice::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap,
                                int& out_len)
{
    return host_services().device_io_control(*this, code, in, in_len, out, out_cap, out_len);
}

void SMDVDevice::RoundDone() {}
void SMDVDevice::Reset()
{
    host_services().reset(*this);
}
// These init hooks ignore their arguments and report success with 1.
int SMDVDevice::InitV(SMDVDevice*, unsigned int, const Json::Value&)
{
    return 1;
}
int SMDVDevice::Init(std::weak_ptr<SMDController>, unsigned int, const Json::Value&)
{
    return 1;
}
int SMDVDevice::InitSetting(const Json::Value&)
{
    return 1;
}
// Exact, case-sensitive comparison with model_.
bool SMDVDevice::IsSupportDevice(const std::string& model) const
{
    return model == model_;
}
// The host's send_sp returns nothing, so this call always reports 1.
int SMDVDevice::SendSP(int type, const unsigned char* data, unsigned int length, bool now)
{
    host_services().send_sp(*this, type, data, length, now);
    return 1;
}
// These I/O hooks do nothing in the SDK and return 0.
int SMDVDevice::SendDelayData(int)
{
    return 0;
}
int SMDVDevice::SendDoData(int, char)
{
    return 0;
}
int SMDVDevice::ReadDi(int)
{
    return 0;
}
double SMDVDevice::ReadAi(int)
{
    return 0;
}
double SMDVDevice::Get_SP_Value(unsigned int, const std::string&)
{
    return 0;
}
int SMDVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length)
{
    host_services().save_history(*this, data, length);
    return 1;
}
// Unlike the other threshold calls, this one passes the host's answer back to the caller.
bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& values)
{
    return host_services().batch_check(*this, values);
}
int SMDVDevice::CheckThreshold(const std::string& id, const std::string& name, const float& value,
                               int flag)
{
    host_services().check_threshold(*this, id, name, value, flag);
    return 1;
}
int SMDVDevice::CheckThresholdBool(int level, const std::string& s1, const std::string& s2,
                                   const std::string& s3, const std::string& s4, bool state,
                                   unsigned short seq)
{
    host_services().check_threshold_bool(*this, level, s1, s2, s3, s4, state, seq);
    return 1;
}
int SMDVDevice::CheckAOReport(const std::string& id, float value)
{
    host_services().check_ao_report(*this, id, value);
    return 1;
}

SMDSPDevice::SMDSPDevice() = default;
SMDSPDevice::~SMDSPDevice() = default;

void SMDSPDevice::Reset()
{
    host_services().reset(*this);
}
int SMDSPDevice::Init(std::weak_ptr<SMDController>, unsigned int, const Json::Value&)
{
    return 1;
}
int SMDSPDevice::RefreshStatus()
{
    host_services().refresh_status(*this);
    return 1;
}
int SMDSPDevice::process(unsigned char*, unsigned int)
{
    return 0;
}
bool SMDSPDevice::IsProcessing()
{
    return false;
}
bool SMDSPDevice::IsStalled()
{
    return false;
}
int SMDSPDevice::SendData(const unsigned char*, unsigned int)
{
    return 0;
}
int SMDSPDevice::SendParityData(const unsigned char*, unsigned int, EnumParity)
{
    return 0;
}
int SMDSPDevice::OpenPort()
{
    host_services().open_port(*this);
    return 1;
}
int SMDSPDevice::ClosePort()
{
    return 1;
}

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

// The only SPModbus hook whose result comes from the host, so installed services can make setup
// succeed or fail.
int SPModbus::InitSetting(const Json::Value& settings)
{
    return host_services().modbus_init_setting(*this, settings);
}
int SPModbus::process(unsigned char*, unsigned int)
{
    return 0;
}
int SPModbus::modbus_read_registers(int start, int count)
{
    host_services().read_registers(*this, start, count);
    return 1;
}
int SPModbus::modbus_write_register(int address, int value)
{
    host_services().write_register(*this, address, value);
    return 1;
}
// Copies the values into an owned vector for the host. A null pointer or a count of 0 or less
// sends an empty list, still with its address.
int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values)
{
    std::vector<unsigned short> words;
    if (values && count > 0)
        words.assign(values, values + count);
    host_services().write_registers(*this, address, words);
    return 1;
}
