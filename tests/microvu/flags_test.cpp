// The flag instances.
#include <gtest/gtest.h>
