#pragma once

// The --mqtt* options of the commands that poll.

#include "configuration/mqtt_settings.h"

#include <boost/program_options.hpp>

#include <string>

namespace xk83t_host {

struct MqttOptionValues {
    std::string url;
    std::string cafile;
    std::string client_id;
    std::string prefix;
    std::string credentials;
    std::string outbox;
    std::string topics;
    std::string discovery_form;
    int full_every_s = 0;
    int keepalive_s = 0;
    int qos = 0;
    int offline_after = 0;
    double outbox_mb = 0;
    double outbox_hours = 0;
};

boost::program_options::options_description mqtt_options(MqttOptionValues& values);

// The options given, over what the host configuration said; checked, with
// the credentials read. Throws std::invalid_argument.
MqttSettings mqtt_settings(const MqttOptionValues& values, const boost::program_options::variables_map& given,
                           MqttSettings configured = {});

}  // namespace xk83t_host
