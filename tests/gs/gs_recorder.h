// The project's recording GS behind the GS export table: bound once for the whole run, and
// a test base that gives each test a record file of its own and reads it back as lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gs_fixture.h"
#include "support/log_capture.h"
#include "support/test_env.h"

inline const GsExportSet& recorderExports()
{
    static GsExportSet set = [] {
#ifdef _WIN32
        const char* suffix = ".dll";
#else
        const char* suffix = ".so";
#endif
        GsExportSet before = GsExportSet::current();
        EXPECT_EQ(pluginBindGs(std::string(KOVRA_PLUGINS_DIR) + "/gsRecord" + suffix), 0);
        EXPECT_EQ(GSinit(), 0);
        GsExportSet bound = GsExportSet::current();
        before.install();
        return bound;
    }();
    return set;
}

inline std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class GsRecorderTest : public GsTest {
protected:
    void SetUp() override
    {
        GsTest::SetUp();
        recorderExports().install();
        static int serial = 0;
        record_ = (std::filesystem::temp_directory_path()
                   / ("kovra_gsstream_" + std::to_string(KOVRA_TEST_PID) + "_" + std::to_string(++serial) + ".txt"))
                      .string();
        setEnv("KOVRA_GS_RECORD", record_);
    }
    void TearDown() override
    {
        GsTest::TearDown();
        setEnv("KOVRA_GS_RECORD", "");
        std::error_code ignored;
        std::filesystem::remove(record_, ignored);
    }

    std::vector<std::string> recordLines() const { return readLines(record_); }
    // Starts the next run on an empty record file.
    void clearRecord() const
    {
        std::error_code ignored;
        std::filesystem::remove(record_, ignored);
    }

    std::string record_;
};
