#include "foundation/i18n.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libintl.h>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A message catalog file: entries sorted by original text, no hash table.
std::string moFile(const std::vector<std::pair<std::string, std::string>>& entries)
{
    const uint32_t n = static_cast<uint32_t>(entries.size());
    const uint32_t originals = 28, translations = originals + 8 * n;
    uint32_t textAt = translations + 8 * n;
    std::string tables, texts;
    std::string table[2];
    for (int side = 0; side < 2; ++side) {
        for (const auto& e : entries) {
            const std::string& s = side == 0 ? e.first : e.second;
            put32(table[side], static_cast<uint32_t>(s.size()));
            put32(table[side], textAt + static_cast<uint32_t>(texts.size()));
            texts += s;
            texts += '\0';
        }
    }
    std::string out;
    put32(out, 0x950412DE);
    put32(out, 0);
    put32(out, n);
    put32(out, originals);
    put32(out, translations);
    put32(out, 0);
    put32(out, textAt);
    return out + table[0] + table[1] + texts;
}

} // namespace

TEST(Catalog, LanguageFromTheSettingsReachesTheCatalog)
{
    const fs::path root = fs::absolute("i18n_test_locale");
    for (const char* language : {"xa", "xb"}) {
        fs::create_directories(root / language / "LC_MESSAGES");
        std::ofstream(root / language / "LC_MESSAGES" / "kovra.mo", std::ios::binary)
            << moFile({{"", "Content-Type: text/plain; charset=UTF-8\n"},
                       {"Saving state to: ", std::string("[") + language + "] saving to: "}});
    }
    // The catalog ignores LANGUAGE under the plain "C" locale.
    std::string savedLocale = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C.UTF-8");
    bindtextdomain("kovra", root.string().c_str());

    trSetLanguage("xa");
    EXPECT_STREQ(getenv("LANGUAGE"), "xa");
    EXPECT_STREQ(tr("Saving state to: "), "[xa] saving to: ");
    trSetLanguage("xb");
    EXPECT_STREQ(tr("Saving state to: "), "[xb] saving to: ") << "the earlier lookup is not kept";
    trSetLanguage("");
    EXPECT_STREQ(tr("Saving state to: "), "Saving state to: ");

    setlocale(LC_ALL, savedLocale.c_str());
}
