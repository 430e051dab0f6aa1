// The disc-layer fixture's images. The raw 2352-byte copy is opened from a private copy:
// image files are opened exclusively, and the disc-layer tests may hold the original.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "iop/disc.h"
#include "iop/iso_reader.h"
#include "support/log_capture.h"

inline std::string imagePath(const std::string& name) { return std::string(KOVRA_DISC_IMAGES) + "/" + name; }

inline std::string readFile(const std::string& path)
{
    std::string data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            data.append(buffer, n);
        std::fclose(f);
    }
    return data;
}

class RawImageCopy {
public:
    RawImageCopy()
    {
        path_ = (std::filesystem::temp_directory_path()
                 / ("kovra_cdrom_" + std::to_string(KOVRA_TEST_PID) + ".img"))
                    .string();
        std::error_code ignored;
        std::filesystem::copy_file(imagePath("ps2cd_2352_0.img"), path_,
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
    ~RawImageCopy()
    {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The copy, made on first use and removed when the tests end.
inline const std::string& rawImage()
{
    static const RawImageCopy copy;
    return copy.path();
}

// The image reader as the disc source, with the copy open in it; 0 on success.
inline int32_t openRawImage()
{
    activeDiscSource = isoDiscSource;
    discSourceClose();
    isoImagePath[0] = 0;
    return discSourceOpen(rawImage().c_str());
}
