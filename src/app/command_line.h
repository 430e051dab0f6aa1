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

// Walks the arguments (without the program name): 0 to go on, 1 when help was asked for,
// 2 when an unknown option was reported (the program ends).
int parseCommandLine(int count, char** args);
