// What the console shows on a terminal while some code runs: standard output goes to a
// pseudo-terminal, so the console writes its colours as ANSI sequences. POSIX only.
#pragma once

#ifndef _WIN32
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/console.h"

template <typename F>
std::string shownOnTerminal(F&& run)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        close(master);
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    const bool wasOpen = conIsOpen();
    std::fflush(stdout);
    const int savedStdout = dup(1);
    dup2(slave, 1);
    conDestroy();
    conCreate();
    run();
    std::fflush(stdout);
    conDestroy();
    dup2(savedStdout, 1);
    close(savedStdout);
    close(slave);
    if (wasOpen)
        conCreate();

    char buf[512];
    fcntl(master, F_SETFL, O_NONBLOCK);
    const ssize_t n = read(master, buf, sizeof buf);
    close(master);
    return std::string(buf, n > 0 ? size_t(n) : 0);
}
#endif
