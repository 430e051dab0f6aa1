/* A small library for the loader tests: one exported C function. */
#ifdef _WIN32
#define KOVRA_EXPORT __declspec(dllexport)
#else
#define KOVRA_EXPORT __attribute__((visibility("default")))
#endif

KOVRA_EXPORT int kovraTestlibAnswer(void)
{
    return 42;
}
