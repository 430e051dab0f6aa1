// Points emuLogFile at a temporary file while a capture lives, then restores the stream
// that was there before.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#define KOVRA_TEST_PID _getpid()
#else
#include <unistd.h>
#define KOVRA_TEST_PID getpid()
#endif

#include "foundation/console.h"

class LogCapture {
public:
    LogCapture()
    {
        static int serial = 0;
        path_ = std::filesystem::temp_directory_path()
                / ("kovra_log_" + std::to_string(KOVRA_TEST_PID) + "_" + std::to_string(++serial) + ".txt");
        saved_ = emuLogFile;
        // Binary, so that the bytes on disk are the bytes the printers wrote.
        file_ = fopen(path_.string().c_str(), "wb");
        EXPECT_NE(file_, nullptr);
        emuLogFile = file_;
    }

    ~LogCapture()
    {
        if (file_)
            fclose(file_);
        emuLogFile = saved_;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // What has reached the disk so far, without flushing the stream.
    std::string onDisk() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Everything written so far.
    std::string text() const
    {
        if (file_)
            fflush(file_);
        return onDisk();
    }

private:
    std::filesystem::path path_;
    FILE* saved_ = nullptr;
    FILE* file_ = nullptr;
};

// The same for every test of a fixture.
class LogCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { capture_.emplace(); }
    void TearDown() override { capture_.reset(); }
    std::string onDisk() const { return capture_->onDisk(); }

private:
    std::optional<LogCapture> capture_;
};

// Capture spanning a few statements: begin, run, then take the text and restore the log.
inline std::optional<LogCapture>& logCaptureSlot()
{
    static std::optional<LogCapture> slot;
    return slot;
}

inline void captureLogBegin()
{
    logCaptureSlot().emplace();
}

inline std::string captureLogEnd()
{
    std::string text = logCaptureSlot()->text();
    logCaptureSlot().reset();
    return text;
}
