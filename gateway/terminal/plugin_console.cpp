/*
 * Points std::cout at this prefixing buffer for as long as the object lives, and puts the previous
 * buffer back on destruction.
 */
#include "plugin_console.h"

#include <iostream>

namespace xk83t_host {

PluginConsole::PluginConsole(std::streambuf* target, std::string prefix)
    : PrefixedLines(target, std::move(prefix)), saved_(std::cout.rdbuf(this))
{
}

PluginConsole::~PluginConsole()
{
    std::cout.rdbuf(saved_);
}

}  // namespace xk83t_host
