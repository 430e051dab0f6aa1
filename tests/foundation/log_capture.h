// Points emuLogFile at a fresh temporary file for one test and restores it afterwards.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/console.h"

class LogCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path()
                / (std::string("kovra_") + info->test_suite_name() + "_" + info->name() + ".log");
        saved_ = emuLogFile;
        // Binary, so that the bytes on disk are the bytes the printers wrote.
        emuLogFile = fopen(path_.string().c_str(), "wb");
        ASSERT_NE(emuLogFile, nullptr);
    }

    void TearDown() override
    {
        if (emuLogFile)
            fclose(emuLogFile);
        emuLogFile = saved_;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    // What has reached the disk so far, without flushing the stream.
    std::string onDisk() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path path_;
    FILE* saved_ = nullptr;
};
