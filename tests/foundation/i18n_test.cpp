/*
 * Checks that switching the language at run time changes which translation a lookup returns. Two
 * throwaway catalogs translate the same message differently, so each result shows which one
 * answered.
 */
#include "foundation/i18n.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libintl.h>
#include <string>

#include <gtest/gtest.h>

#include "support/mo_file.h"

namespace fs = std::filesystem;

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
    // The old locale name was copied into a string first, because a later setlocale call may
    // overwrite the buffer that the query returned.
    setlocale(LC_ALL, "C.UTF-8");
    bindtextdomain("kovra", root.string().c_str());

    trSetLanguage("xa");
    EXPECT_STREQ(getenv("LANGUAGE"), "xa");
    EXPECT_STREQ(tr("Saving state to: "), "[xa] saving to: ");
    trSetLanguage("xb");
    EXPECT_STREQ(tr("Saving state to: "), "[xb] saving to: ") << "the earlier lookup is not kept";
    // With no language chosen, the lookup falls back to the message id itself.
    trSetLanguage("");
    EXPECT_STREQ(tr("Saving state to: "), "Saving state to: ");

    setlocale(LC_ALL, savedLocale.c_str());
}
