// A run of the plugin host against the project's libraries from a temporary folder: the
// settings name the libraries, message boxes are captured, and every project plugin
// appends its entry calls to one journal there.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "foundation/paths.h"
#include "iop/cdvd.h"
#include "plugin_host/plugins.h"
#include "settings/ini.h"
#include "settings/settings.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "system/lifecycle.h"
#include "system/plugin_lifecycle.h"

#ifdef _WIN32
inline constexpr const char* kLibSuffix = ".dll";
#else
inline constexpr const char* kLibSuffix = ".so";
#endif

inline std::string libName(const std::string& stem)
{
    return stem + kLibSuffix;
}

// The list lives in an inline function's static, so the one copy is shared by captureBox, the
// fixture and the tests in whichever source file they are compiled.
inline std::vector<std::string>& capturedBoxes()
{
    static std::vector<std::string> boxes;
    return boxes;
}

// A plain function, because it is assigned straight to showMsgBoxHook. The second argument is
// dropped, so tests compare the text alone.
inline void captureBox(const char* text, const char*)
{
    capturedBoxes().push_back(text);
}

// A file that cannot be opened reads as an empty string, so a journal nobody has written yet
// counts as no calls. Binary mode keeps the byte count exact, without newline translation.
inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A closing newline adds no empty last line: "a\nb\n" gives two lines, and an empty text gives
// none.
inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number separates test programs running side by side, and the counter
        // separates the tests within one program, so no two runs share a journal.
        static int serial = 0;
        folder_ = std::filesystem::temp_directory_path()
                  / ("kovra_plugins_" + std::to_string(KOVRA_TEST_PID) + "_" + std::to_string(++serial));
        std::filesystem::create_directories(folder_);
        journal_ = folder_ / "journal.txt";
        gsRecord_ = folder_ / "gs_record.txt";
        setEnv("KOVRA_PLUGIN_JOURNAL", journal_.string());
        setEnv("KOVRA_GS_RECORD", gsRecord_.string());
        setEnv("KOVRA_PAD_SCRIPT", "");
        capturedBoxes().clear();
        showMsgBoxHook = captureBox;
        nameProjectLibraries();
        // The same value as the Options=1024 that loadIniNamingProjectLibraries writes.
        emuSettings.Options = 0x400;
        bootMode = 0;
        // A zeroed table means that no disc source is chosen. Tests that want the image plugin
        // assign cdvdPluginSource after loading.
        std::memset(&activeDiscSource, 0, sizeof activeDiscSource);
    }

    // Releasing comes first, while the journal's folder and variables still exist, because
    // unloading libraries append their lines there.
    void TearDown() override
    {
        pluginsRelease();
        // A partial load leaves libraries bound; bind them over with the project's and
        // release, so that every test starts from unloaded libraries.
        if (!pluginsLoaded) {
            // The test may have left a bad name or another folder in the settings, and the load
            // can only succeed with the project's names back in place. A normal release also
            // leaves pluginsLoaded false, so this reload runs after it too.
            nameProjectLibraries();
            if (pluginsLoadAll() == 0)
                pluginsRelease();
        }
        // These globals outlive the fixture object and would otherwise carry over into the next
        // test.
        pluginOpenMask = 0;
        cdvdPluginMissing = false;
        showMsgBoxHook = nullptr;
        setEnv("KOVRA_PLUGIN_JOURNAL", "");
        setEnv("KOVRA_GS_RECORD", "");
        setEnv("KOVRA_PAD_SCRIPT", "");
        // The overload taking an error code does not throw, so a file that cannot be deleted does
        // not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static void nameProjectLibraries()
    {
        snprintf(emuSettings.folders.PluginsDir, sizeof emuSettings.folders.PluginsDir, "%s", KOVRA_PLUGINS_DIR);
        const struct {
            char* field;
            const char* kind;
        } names[] = {
            {emuSettings.GS, "GS"},     {emuSettings.PAD1, "PAD1"}, {emuSettings.PAD2, "PAD2"},
            {emuSettings.SPU2, "SPU2"}, {emuSettings.CDVD, "CDVD"}, {emuSettings.DEV9, "DEV9"},
            {emuSettings.USB, "USB"},   {emuSettings.FW, "FW"},
        };
        // The field is a pointer here, so sizeof would give the pointer's size. The bound is
        // therefore written out.
        for (const auto& n : names)
            snprintf(n.field, 255, "%s", libName(projectLibraryStem(n.kind)).c_str());
    }

    // Writes "inis\\kovra.ini" in the temporary folder naming the project's libraries and
    // loads the settings from it, the folder being the working folder.
    void loadIniNamingProjectLibraries()
    {
        std::filesystem::create_directories(folder_ / "inis");
        std::ofstream ini(folder_ / "inis" / "kovra.ini");
        ini << "[Misc]\nIniVersion=102\n[Interface]\nPluginsDir=" << KOVRA_PLUGINS_DIR << "\n[Plugins]\n";
        for (const char* kind : {"GS", "PAD1", "PAD2", "SPU2", "CDVD", "DEV9", "USB", "FW"})
            ini << kind << "=" << libName(projectLibraryStem(kind)) << "\n";
        ini << "[Cpu]\nOptions=1024\n";
        // Closing flushes the text to disk before iniLoadSettings reads it.
        ini.close();
        // With the name blanked, a GS name found after loading can only have come from the ini.
        std::memset(emuSettings.GS, 0, sizeof emuSettings.GS);
        emuSettings.folders.workingFolder = folder_.string();
        ASSERT_TRUE(iniLoadSettings());
        emuSettings.folders.workingFolder.clear();
    }

    // Both pad ports map to one file, so eight kinds give seven libraries. A kind that matches no
    // test falls through to "fwNull", so a new kind needs its own line here.
    static const char* projectLibraryStem(const std::string& kind)
    {
        if (kind == "GS")
            return "gsRecord";
        if (kind == "PAD1" || kind == "PAD2")
            return "padScript";
        if (kind == "SPU2")
            return "spu2Null";
        if (kind == "CDVD")
            return "cdvdImage";
        if (kind == "DEV9")
            return "dev9Null";
        return kind == "USB" ? "usbNull" : "fwNull";
    }

    // Loads, initialises and opens everything with the image disc source on the test ISO.
    void openAll()
    {
        ASSERT_EQ(pluginsLoadAll(), 0) << boxes();
        // This copies the table of entry points, so it has to follow the load. A later change to
        // cdvdPluginSource would not reach the copy.
        activeDiscSource = cdvdPluginSource;
        ASSERT_EQ(pluginsOpen(KOVRA_TEST_ISO), 0) << boxes();
    }

    std::vector<std::string> journal() const { return splitLines(readFile(journal_)); }
    std::vector<std::string> gsRecord() const { return splitLines(readFile(gsRecord_)); }
    // Removing a journal that does not exist is no error, and the next entry call starts a new
    // file.
    void clearJournal() const { std::filesystem::remove(journal_); }

    std::string boxes() const
    {
        std::string all;
        for (const std::string& box : capturedBoxes())
            all += box + "\n";
        return all;
    }

    std::filesystem::path folder_;
    std::filesystem::path journal_;
    std::filesystem::path gsRecord_;
};
