// The start-up's pieces that work on the settings and the folders, called in the test process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "settings/ini.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

// Runs each test in its own empty temporary folder as the current directory. The settings, pending
// settings and command-line options are globals of the test process, so the fixture puts them back
// or clears them afterwards.
class StartupFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name keeps the folders apart; whatever an aborted run left there is removed
        // first.
        folder_ = fs::temp_directory_path() / (std::string("kovra_startup_") + info->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        previous_ = pathCurrentDir();
        ASSERT_TRUE(pathSetCurrentDir(folder_.string()));
        savedSettings_ = emuSettings;
        savedPending_ = emuSettingsPending;
    }
    void TearDown() override
    {
        // Leave the folder before removing it: Windows does not delete a process's current
        // directory.
        pathSetCurrentDir(previous_);
        emuSettings = savedSettings_;
        emuSettingsPending = savedPending_;
        // The overrides and the config file name point into the test body's locals, which are
        // already destroyed here.
        cmdOptions = {};
        cmdConfigFile = nullptr;
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
    std::string previous_;
    EmuSettings savedSettings_, savedPending_;
};

} // namespace

TEST_F(StartupFolder, LanguageListIsEnUsThenEveryNameInLangs)
{
    languageListBuild();
    EXPECT_EQ(languageList, std::vector<std::string>{"en_US"}) << "no Langs folder";
    EXPECT_EQ(languageCount, 1);

    fs::create_directories(folder_ / "Langs" / "de_DE");
    fs::create_directories(folder_ / "Langs" / "fr_FR");
    std::ofstream(folder_ / "Langs" / "pt_BR") << "a file counts as well";
    // The second build must start over, not append: en_US plus three names gives 4, where
    // appending would give 5.
    languageListBuild();
    ASSERT_EQ(languageCount, 4);
    ASSERT_EQ(languageList.size(), 4u);
    EXPECT_EQ(languageList[0], "en_US");
    std::vector<std::string> rest(languageList.begin() + 1, languageList.end());
    // Directory iteration has no fixed order, so only en_US is checked by position.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"de_DE", "fr_FR", "pt_BR"}));
}

// Overrides change the live record only: the ini file, written from the pending copy's
// plugin names, keeps the configured ones. An override too long for the setting is refused.
TEST_F(StartupFolder, OverridesReachTheLiveSettingsButNeverTheIniFile)
{
    const std::string ini = (folder_ / "k.ini").string();
    std::vector<char> iniName(ini.begin(), ini.end());
    iniName.push_back('\0');
    cmdConfigFile = iniName.data();
    std::snprintf(emuSettings.GS, sizeof emuSettings.GS, "%s", "configuredGs");
    std::snprintf(emuSettings.CDVD, sizeof emuSettings.CDVD, "%s", "configuredCdvd");
    std::snprintf(emuSettings.PAD2, sizeof emuSettings.PAD2, "%s", "configuredPad2");
    // The two lengths sit on either side of the limit: 254 is the longest accepted, 255 the
    // shortest refused.
    std::string overrideGs = "overrideGs", tooLong(255, 'c'), fits(254, 'p');
    cmdOptions.gsOverride = overrideGs.data();
    cmdOptions.cdvdOverride = tooLong.data();
    cmdOptions.pad2Override = fits.data();

    // Only the live record was given the configured names, so this call must copy them to the
    // pending record before it overwrites GS and PAD2.
    guiApplyPluginOverrides();
    EXPECT_STREQ(emuSettings.GS, "overrideGs");
    EXPECT_STREQ(emuSettings.CDVD, "configuredCdvd") << "a 255-character override is refused, not cut";
    EXPECT_EQ(std::string(emuSettings.PAD2), fits) << "254 characters fit";
    EXPECT_STREQ(emuSettingsPending.GS, "configuredGs");

    iniSaveSettings();
    char saved[256] = "";
    hostProfileRead("Plugins", "GS", "", saved, sizeof saved, ini.c_str());
    EXPECT_STREQ(saved, "configuredGs");
    // PAD2's override was accepted, so the live record holds 254 characters while the file keeps
    // the configured name.
    hostProfileRead("Plugins", "PAD2", "", saved, sizeof saved, ini.c_str());
    EXPECT_STREQ(saved, "configuredPad2");
}
