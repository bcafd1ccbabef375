/*
 * Reads the replay command line, --workdir and a single SCENARIO operand that the check makes
 * required. It then runs the scenario from standard input for "-" or from the named file,
 * returning run_scenario's status, or 2 when the file cannot be opened.
 */
#include "replay.h"

#include "runner.h"

#include <common/command_line.h>

#include <fstream>
#include <stdexcept>
#include <iostream>
#include <string>

namespace po = boost::program_options;

int replay_main(int argc, char** argv)
{
    xk83t_replay::ReplayOptions options;
    std::string scenario;
    // The three empty braces are the options, operands and positional descriptions, which are
    // filled in below.
    xk83t_tools::CommandLine line{"xk83t-host replay", "[--workdir DIR] SCENARIO   (SCENARIO \"-\" reads standard input)",
                                  {}, {}, {}};
    line.options.add_options()
        ("workdir", po::value(&options.workdir), "work in DIR and keep it (default: a fresh temporary directory)");
    // An operand, so --help does not list it; because the positional count is 1, a second operand
    // is a wrong command line.
    line.operands.add_options()("scenario", po::value(&scenario));
    line.positional.add("scenario", 1);
    po::variables_map given;
    // A returned status means stop: 0 after --help, 2 for a missing SCENARIO or any other wrong
    // command line.
    if (const auto stop = xk83t_tools::read_command_line(argc, argv, line, given, [&] {
            if (scenario.empty())
                throw std::invalid_argument("give a SCENARIO");
        }))
        return *stop;

    if (scenario == "-")
        return xk83t_replay::run_scenario(std::cin, "<stdin>", std::cout, std::cerr, options);
    // Opened in binary mode, so the parser sees the bytes as they are.
    std::ifstream file(scenario, std::ios::binary);
    if (!file) {
        std::cerr << "cannot open " << scenario << std::endl;
        return 2;
    }
    return xk83t_replay::run_scenario(file, scenario, std::cout, std::cerr, options);
}
