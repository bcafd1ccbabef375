#pragma once

// replay [--workdir DIR] SCENARIO: runs a scenario ("-" reads standard
// input) against the plug-in linked into this process and writes its trace
// to standard output. argv[0] names the subcommand. Exit status 0 when the
// scenario ran, 2 when it is not valid or cannot be carried out.
int replay_main(int argc, char** argv);
