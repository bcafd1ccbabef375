#include "check_rules.h"

#include "display_vocabulary.h"
#include "rule_checks.h"

#include <common/arguments.h>
#include <common/command_line.h>
#include <config/rule_file.h>
#include <device/xk83t.h>
#include <host/host_services.h>
#include <plugin/get_providers.h>
#include <toolkit/console_lines.h>
#include <toolkit/plugin_device.h>
#include <toolkit/workdir.h>

#include <json/reader.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace po = boost::program_options;

namespace {

namespace fs = std::filesystem;
using namespace xk83t_check_rules;

struct Arguments {
    unsigned int data_id = 0;
    std::string settings_file;
    std::string workdir;  // empty: the current directory
};

// Nothing when the command should run; else the exit status to stop with.
std::optional<int> read_arguments(int argc, char** argv, Arguments& args)
{
    std::string data_id;
    xk83t_tools::CommandLine line{"xk83t-host check-rules", "--data-id N --settings FILE [--workdir DIR]", {}, {}, {}};
    line.options.add_options()
        ("data-id", po::value(&data_id), "the device's data id: its rule file is ./ini/N.yaml or ./ini/N.ini")
        ("settings", po::value(&args.settings_file), "the device's settings document (JSON)")
        ("workdir", po::value(&args.workdir), "look for ./ini/ in DIR (default: the current directory)");
    po::variables_map given;
    return xk83t_tools::read_command_line(argc, argv, line, given, [&] {
        if (data_id.empty() || args.settings_file.empty())
            throw std::invalid_argument("give --data-id N and --settings FILE");
        args.data_id = xk83t_tools::parse_data_id(data_id);
    });
}

std::optional<Json::Value> read_settings(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "check-rules: cannot open " << path << std::endl;
        return std::nullopt;
    }
    Json::Value settings;
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), file, &settings, &errors)) {
        std::cerr << "check-rules: " << path << " is not JSON: " << errors;
        return std::nullopt;
    }
    return settings;
}

// The rules the device holds once its settings were read.
LoadedRules loaded_rules(XK83T& device, const std::string& rule_file)
{
    LoadedRules rules;
    rules.rule_file = rule_file;
    device.with_lock([&](XK83T::Guarded& held) {
        rules.mode = held.alarm_mode;
        rules.ai_rules = held.ai_rule_map;
        rules.alarm_rules = held.alarm_rule_map;
        rules.alarm_info = held.alarm_info_map;
        rules.up = held.up_threshold_map;
        rules.up2 = held.up2_threshold_map;
        rules.low = held.low_threshold_map;
        rules.low2 = held.low2_threshold_map;
    });
    return rules;
}

std::string shown_path(const std::string& workdir, const std::string& path)
{
    if (workdir.empty() || path.empty())
        return path;
    return (fs::path(workdir) / path).lexically_normal().string();
}

int check_rules(const Arguments& args, const Json::Value& settings, std::ostream& report)
{
    // The plug-in's console lines are not part of this report.
    xk83t_toolkit::ConsoleLines quiet([](std::string_view) {});
    HostServices no_host;
    HostServices* const previous_host = set_host_services(&no_host);
    struct Restore {
        HostServices* host;
        ~Restore() { set_host_services(host); }
    } restore{previous_host};

    const xk83t_toolkit::DevicePtr created = xk83t_toolkit::create_device(get_providers());
    auto* device = dynamic_cast<XK83T*>(created.get());
    if (device == nullptr) {
        std::cerr << "check-rules: the plug-in offers no XK83T device" << std::endl;
        return 2;
    }
    device->data_id_ = args.data_id;

    std::string failure;
    try {
        device->InitSetting(settings);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "an exception that is not a std::exception";
    }
    const xk83t::RuleFileQuery query{device->DataId(), device->DeviceType(), xk83t::operator_name(device->alarm_mode())};
    const std::string rule_file = shown_path(args.workdir, xk83t::find_rule_file(query));
    if (!failure.empty()) {
        std::cerr << "check-rules: the settings reader failed";
        if (!rule_file.empty())
            std::cerr << " (rule file " << rule_file << ")";
        std::cerr << ": " << failure << std::endl;
        return 2;
    }

    std::string why;
    const auto vocabulary = display_vocabulary(why);
    if (!vocabulary) {
        std::cerr << "check-rules: cannot learn the display document's names: " << why << std::endl;
        return 2;
    }

    const auto findings = check_loaded_rules(loaded_rules(*device, rule_file), *vocabulary, settings, args.settings_file);
    for (const auto& f : findings)
        report << f.file << ": " << f.key << ": " << f.message << "\n";
    report.flush();
    return findings.empty() ? 0 : 1;
}

}  // namespace

int check_rules_main(int argc, char** argv)
{
    Arguments args;
    if (const auto stop = read_arguments(argc, argv, args))
        return *stop;
    const auto settings = read_settings(args.settings_file);
    if (!settings)
        return 2;
    if (!args.workdir.empty() && !fs::is_directory(args.workdir)) {
        std::cerr << "check-rules: " << args.workdir << " is not a directory" << std::endl;
        return 2;
    }
    std::unique_ptr<xk83t_toolkit::WorkdirSession> workdir;
    try {
        if (!args.workdir.empty())
            workdir = std::make_unique<xk83t_toolkit::WorkdirSession>(args.workdir);
    } catch (const std::exception& e) {
        std::cerr << "check-rules: cannot work in " << args.workdir << ": " << e.what() << std::endl;
        return 2;
    }
    return check_rules(args, *settings, std::cout);
}
