#pragma once

// The one way every command of the tools reads its command line
// (Boost.ProgramOptions): --help prints the usage line and the options on
// standard output; a wrong command line prints what is wrong, the usage
// line and where to find help on standard error.

#include <boost/program_options.hpp>

#include <functional>
#include <optional>
#include <string>

namespace xk83t_tools {

struct CommandLine {
    std::string program;  // as messages name it: "xk83t-host poll"
    std::string usage;    // what follows the program on the usage line
    boost::program_options::options_description options;   // listed by --help, which is added
    boost::program_options::options_description operands;  // the positional ones, not listed
    boost::program_options::positional_options_description positional;
};

// Reads argv (argv[0] names the command) into `given`, then runs `check`,
// which throws a std::exception to reject a combination the options alone
// cannot. Returns the exit status to stop with, 0 after --help and 2 after a
// wrong command line, or nothing when the command should run.
std::optional<int> read_command_line(int argc, char** argv, const CommandLine& line,
                                     boost::program_options::variables_map& given,
                                     const std::function<void()>& check = {});

}  // namespace xk83t_tools
