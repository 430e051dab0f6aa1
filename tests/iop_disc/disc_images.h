// The images the setup fixture makes, their reference listings, and a fixture that starts
// every test with the image reader as the disc source and nothing open.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iop/disc.h"
#include "iop/iso_image.h"
#include "iop/iso_reader.h"
#include "settings/settings.h"
#include "support/log_capture.h"

inline std::string imagePath(const std::string& name)
{
    return std::string(KOVRA_DISC_IMAGES) + "/" + name;
}

inline std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// One line of a reference manifest: a file extracted by `isoinfo -x`, or a directory.
struct RefEntry {
    bool isDir;
    std::string path; // from the root, without its leading '/'
    std::string data;
};

inline std::vector<RefEntry> references(const std::string& image)
{
    const std::string folder = imagePath("refs/" + image);
    std::ifstream manifest(folder + "/manifest.txt");
    std::vector<RefEntry> entries;
    std::string kind, number, line;
    while (manifest >> kind >> number && std::getline(manifest, line)) {
        RefEntry entry{kind == "d", line.substr(2), {}};
        if (!entry.isDir)
            entry.data = readBytes(folder + "/f" + number);
        entries.push_back(entry);
    }
    return entries;
}

// A scratch folder for files a test writes, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder()
    {
        static int serial = 0;
        // Process ids come round again under Wine: a folder left by an earlier run goes first.
        path_ = std::filesystem::temp_directory_path()
                / ("kovra_disc_" + std::to_string(KOVRA_TEST_PID) + "_" + std::to_string(++serial));
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class DiscTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        activeDiscSource = isoDiscSource;
        discSourceClose();
        emuSettings.Blockdump = 0;
        isoImagePath[0] = 0;
        discForgetType();
        log_.emplace();
    }
    void TearDown() override
    {
        log_.reset();
        discSourceClose();
        activeDiscSource = isoDiscSource;
        emuSettings.Blockdump = 0;
    }
    std::string log() const { return log_->text(); }
    void clearLog() { log_.emplace(); }

    // Opens an image through the access layer; the disc type is then known.
    int32_t openImage(const std::string& name) { return discSourceOpen(imagePath(name).c_str()); }

private:
    std::optional<LogCapture> log_;
};
