// A temporary working folder with a "patches" folder for the patch-file tests, the log
// captured while it lives, and the patch state saved and restored around each test.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "foundation/simdstate.h"
#include "settings/settings.h"
#include "support/log_capture.h"
#include "system/patch.h"

class PatchFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("kovra_patches_" + std::to_string(KOVRA_TEST_PID) + "_" + std::to_string(++serial));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "patches");
        savedFolder_ = emuSettings.folders.workingFolder;
        savedMxcsr_ = _mm_getcsr();
        savedEe_ = activeEeMxcsr;
        savedVu_ = activeVuMxcsr;
        savedSettingsEe_ = emuSettings.sseMXCSR;
        savedSettingsVu_ = emuSettings.sseVUMXCSR;
        // Round toward zero for EE code, to nearest for VU code, so the two stay apart.
        emuSettings.sseMXCSR = 0xffc0;
        emuSettings.sseVUMXCSR = 0x9fc0;
        emuSettings.folders.workingFolder = dir_.string();
        patchClear();
        gsGameOptions = 0;
        gameTitle[0] = '\0';
        log_.emplace();
    }

    void TearDown() override
    {
        log_.reset();
        emuSettings.folders.workingFolder = savedFolder_;
        emuSettings.sseMXCSR = savedSettingsEe_;
        emuSettings.sseVUMXCSR = savedSettingsVu_;
        activeEeMxcsr = savedEe_;
        activeVuMxcsr = savedVu_;
        _mm_setcsr(savedMxcsr_);
        patchClear();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void writePatchFile(const std::string& name, const std::string& text) const
    {
        std::ofstream out(dir_ / "patches" / name, std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::string patchPath(const std::string& name) const { return (dir_ / "patches" / name).string(); }

    // The log written since the last call.
    std::string newLog()
    {
        std::string all = log_->text();
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }

    std::filesystem::path dir_;

private:
    std::string savedFolder_;
    uint32_t savedMxcsr_ = 0, savedEe_ = 0, savedVu_ = 0, savedSettingsEe_ = 0, savedSettingsVu_ = 0;
    std::optional<LogCapture> log_;
    size_t seen_ = 0;
};

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
