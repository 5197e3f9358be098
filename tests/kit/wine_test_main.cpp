// The main of the Wine test programs that take Wendaro.dll's path as their
// one argument after GoogleTest's own.
#include "library_exceptions.h"
#include "wendaro_loader.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    watchExceptionsInWendaro();
    testing::InitGoogleTest(&argc, argv);
    setWendaroPath(argc, argv);
    return RUN_ALL_TESTS();
}
