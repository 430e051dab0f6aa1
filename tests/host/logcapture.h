// Sends the console's log output to a file of its own for the length of a test.
#pragma once

#include "foundation/console.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

class LogCapture {
public:
    explicit LogCapture(const char* name) : path(name)
    {
        saved = emuLogFile;
        emuLogFile = fopen(name, "wb");
    }
    ~LogCapture()
    {
        fclose(emuLogFile);
        emuLogFile = saved;
        remove(path.c_str());
    }
    std::string text() const
    {
        fflush(emuLogFile);
        std::ifstream in(path, std::ios::binary);
        std::ostringstream os;
        os << in.rdbuf();
        return os.str();
    }

private:
    std::string path;
    FILE* saved;
};
