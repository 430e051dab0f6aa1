// The remote-debugging server started from the command line (-deci2 [port]).
#pragma once

// Takes the steps of the menu's "&Remote Debugging" without windows: refused with the
// recompilers on, else a reset, the BIOS run and one session whose connection log goes to
// the console. Returns when the connection has ended; false when the session could not
// start (its message shown).
bool remoteDebugFromCommandLine();
