#pragma once

// check-rules --data-id N --settings FILE [--workdir DIR]: reads the
// settings as the host would, into a device of the plug-in linked into this
// process, and checks the rules it loaded against the display document's
// member names and the number texts it read. argv[0] names the subcommand.
// Exit status 0 when clean (with a one-line summary), 1 with findings, 2
// when the settings are no JSON object, the settings reader failed or the
// arguments are wrong.
int check_rules_main(int argc, char** argv);
