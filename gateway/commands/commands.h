#pragma once

// The host's subcommands. Each takes its own arguments (argv[0] is the
// subcommand's name) and returns the process's exit code.

namespace xk83t_host {

int run_demo(int argc, char** argv);
int run_poll(int argc, char** argv);
int run_energy(int argc, char** argv);
int run_alarms(int argc, char** argv);
int run_trend(int argc, char** argv);
int run_audit(int argc, char** argv);
int run_write(int argc, char** argv);

}  // namespace xk83t_host
