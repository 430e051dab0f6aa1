#include "foundation/console.h"

int main()
{
    conPutInfo("KOVRA 0.1");
    return 0;
}
