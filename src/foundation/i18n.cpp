#include "foundation/i18n.h"

#include <libintl.h>

const char* tr(const char* text)
{
    return dgettext("kovra", text);
}
