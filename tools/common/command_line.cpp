/*
 * Parses a command's arguments with Boost.ProgramOptions against the listed options plus the
 * hidden operands, and answers --help with the usage line and the listed options. It then runs
 * notify and the caller's check. Any exception thrown on the way becomes a message on standard
 * error with exit status 2, and nothing is returned when the command should go on.
 */
#include "command_line.h"

#include <iostream>

namespace po = boost::program_options;

namespace xk83t_tools {

std::optional<int> read_command_line(int argc, char** argv, const CommandLine& line, po::variables_map& given,
                                     const std::function<void()>& check)
{
    // A copy, so adding --help leaves the caller's description alone; the operands join only
    // `all`, which keeps them out of the help text.
    po::options_description listed = line.options;
    listed.add_options()("help", "show this help");
    po::options_description all;
    all.add(listed).add(line.operands);

    const std::string usage = "usage: " + line.program + " " + line.usage;
    try {
        po::store(po::command_line_parser(argc, argv).options(all).positional(line.positional).run(), given);
        if (given.count("help")) {
            std::cout << usage << "\n\n" << listed << std::flush;
            return 0;
        }
        // Runs after the --help test, so --help still works when a required option is missing.
        po::notify(given);
        if (check)
            check();
    } catch (const std::exception& e) {
        std::cerr << line.program << ": " << e.what() << "\n"
                  << usage << "\n(" << line.program << " --help lists the options)" << std::endl;
        return 2;
    }
    return std::nullopt;
}

}  // namespace xk83t_tools
