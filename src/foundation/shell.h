// Handing an address to the system's shell, which opens it with its own program (a web
// browser for a web address).
#pragma once

// Set, it receives the address instead of the shell (tests watch the addresses this way).
extern void (*hostShellOpenHook)(const char* address);

// The "open" verb on the address in a normal window; false when the shell refused it. Hosts
// without a shell refuse every address.
bool hostShellOpen(const char* address);
