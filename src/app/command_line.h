// The program's command line: options, plugin overrides and the file to run.
#pragma once

#include <cstdint>

struct CommandLineOptions {
    char* runFile; // the last argument that does not begin with '-'
    uint8_t noGui;
    uint8_t runNow; // a file argument or -bootmode
    int32_t bootMode;
    char* gsOverride;
    char* cdvdOverride;
    char* spu2Override;
    char* pad1Override;
    char* pad2Override;
    char* dev9Override;
    uint8_t remoteDebug; // -deci2: serve a remote debugger instead of running
    char* remoteDebugPort; // its port text, or null for the default
};

extern CommandLineOptions cmdOptions;
extern char* cmdGsStateFile;

extern const char* const kUsageText;

// Splits a command line (without the program name) into arguments: whitespace separates them,
// double quotes may open and close anywhere inside one and are dropped, "" alone is an empty
// argument, and nothing escapes. One block, never freed: the array ends with a null pointer.
// Null when the block cannot be allocated.
char** splitCommandLine(const char* line, int* count);

// What parseCommandLine asks of the start-up.
enum CommandLineVerdict : int {
    kCmdGoOn = 0, // start the program
    kCmdHelp = 1, // show the usage text and end with status 0
    kCmdFailed = 2, // an unknown option was reported: end with status 1
    kCmdDone = 3, // -uninstall was handled (or refused with a box): end with status 0
};

// Walks the arguments (without the program name) and gives the verdict above.
int parseCommandLine(int count, char** args);

// An installer product code: exactly {8-4-4-4-12 hexadecimal digits}.
bool isProductCode(const char* text);
