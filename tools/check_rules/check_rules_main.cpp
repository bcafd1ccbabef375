/*
 * Runs the check-rules subcommand in a fixed order: parse the options, load the settings JSON,
 * enter the optional work directory, then have check_settings read the settings and check the
 * rules. Each early failure prints one line on standard error and ends with status 2 before any
 * later step runs. Findings go to the report stream one per line with status 1; with none, a
 * one-line summary goes there instead and the status is 0. The settings file is opened before the
 * work-directory session is created, and that session stays alive until the check returns.
 */
#include "check_rules.h"

#include "settings_check.h"

#include <common/arguments.h>
#include <common/command_line.h>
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

// data_id stays 0 until the option text has been converted.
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
    // Binary mode hands the bytes to the JSON reader unchanged. A file that cannot be opened or
    // parsed returns nothing after printing why, and the caller exits with 2.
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

int check_rules(const Arguments& args, const Json::Value& settings, std::ostream& report)
{
    SettingsReport checked;
    // Exceptions from the reader, such as settings that are no JSON object, become status 2.
    try {
        checked = check_settings(args.data_id, settings, args.settings_file, args.workdir);
    } catch (const std::exception& e) {
        std::cerr << "check-rules: " << e.what() << std::endl;
        return 2;
    }
    // A reader failure outranks findings: nothing goes to the report, and the rule file is named
    // only when one was found, e.g. "(rule file …/ini/5.ini): No such node (AI)".
    if (!checked.failure.empty()) {
        std::cerr << "check-rules: the settings reader failed";
        if (!checked.rule_file.empty())
            std::cerr << " (rule file " << checked.rule_file << ")";
        std::cerr << ": " << checked.failure << std::endl;
        return 2;
    }
    for (const auto& f : checked.findings)
        report << finding_line(f) << "\n";
    if (checked.findings.empty())
        report << clean_summary(checked, args.settings_file) << "\n";
    // Flushed here so every report line is out before the status is returned.
    report.flush();
    return checked.findings.empty() ? 0 : 1;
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
    // is_directory is also false for a path that does not exist, so both cases stop here.
    if (!args.workdir.empty() && !fs::is_directory(args.workdir)) {
        std::cerr << "check-rules: " << args.workdir << " is not a directory" << std::endl;
        return 2;
    }
    // Held until check_rules returns, so the whole check runs inside the session.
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
