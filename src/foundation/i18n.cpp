#include "foundation/i18n.h"

#include <cstdlib>
#include <libintl.h>
#include <string>

const char* tr(const char* text)
{
    return dgettext("kovra", text);
}

void trSetLanguage(const char* language)
{
#ifdef _WIN32
    // The catalog reads the C runtime's copy of the environment, not the process block.
    _putenv((std::string("LANGUAGE=") + language).c_str());
#else
    setenv("LANGUAGE", language, 1);
#endif
    // Setting the current domain again counts as a catalog change, which voids the
    // lookups cached under the previous language.
    textdomain(textdomain(nullptr));
}

void trBindDomain(const char* folder)
{
    bindtextdomain("kovra", folder);
    textdomain("kovra");
}
