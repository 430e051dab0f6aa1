// The ini file: where it lives, the classes that visit its keys, and the load and save of
// the settings through them.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/safearray.h"
#include "settings/settings.h"

// The -cfg file of the command line; null until the command line sets it.
extern char* cmdConfigFile;

inline constexpr const char* kIniVersionText = "102";
inline constexpr uint32_t kIniVersion = 102;

// One visitor of the key table: a loader reads each key into its field, a writer stores it.
class IniFileAccess {
public:
    IniFileAccess();
    virtual ~IniFileAccess() = default;

    virtual void keyBool(const char* key, uint8_t& flag, bool defaultValue) = 0;
    virtual void keyUnsigned(const char* key, uint32_t& value, uint32_t defaultValue) = 0;
    virtual void keyInt(const char* key, int32_t& value, int32_t defaultValue) = 0;
    virtual void keyCharBuffer(const char* key, char (&field)[255], const char* defaultText) = 0;
    virtual void keyString(const char* key, std::string& value, const char* defaultText) = 0;
    // names ends with a null entry.
    virtual void keyEnum(const char* key, int32_t& index, const char* const* names, int32_t defaultIndex) = 0;

    // The section of the keys that follow.
    void iniSelectSection(const char* name) { section = name; }

    std::string filePath;
    std::string section;
};

class IniFileLoader : public IniFileAccess {
public:
    IniFileLoader();

    void keyBool(const char* key, uint8_t& flag, bool defaultValue) override;
    void keyUnsigned(const char* key, uint32_t& value, uint32_t defaultValue) override;
    void keyInt(const char* key, int32_t& value, int32_t defaultValue) override;
    void keyCharBuffer(const char* key, char (&field)[255], const char* defaultText) override;
    void keyString(const char* key, std::string& value, const char* defaultText) override;
    void keyEnum(const char* key, int32_t& index, const char* const* names, int32_t defaultIndex) override;

private:
    SafeArray<char> workspace;
};

// Writes IniVersion at construction. A failed write is reported once on the console.
class IniFileWriter : public IniFileAccess {
public:
    IniFileWriter();

    void keyBool(const char* key, uint8_t& flag, bool defaultValue) override;
    void keyUnsigned(const char* key, uint32_t& value, uint32_t defaultValue) override;
    void keyInt(const char* key, int32_t& value, int32_t defaultValue) override;
    void keyCharBuffer(const char* key, char (&field)[255], const char* defaultText) override;
    void keyString(const char* key, std::string& value, const char* defaultText) override;
    void keyEnum(const char* key, int32_t& index, const char* const* names, int32_t defaultIndex) override;

    bool writeFailed = false;

private:
    void put(const char* sectionName, const char* key, const char* value);
};

std::string iniFilePath();
// True when the command line named a -cfg file.
bool iniHasConfigFile();

// The walk of every key, in file order.
void iniSettingsEntries(IniFileAccess& ini, EmuSettings& settings);

// Fills emuSettings from the file; false when there was no file (the defaults then hold).
bool iniLoadSettings();
// Stores emuSettings, with the plugin names of emuSettingsPending.
void iniSaveSettings();
