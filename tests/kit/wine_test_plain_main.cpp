// The main of the Wine test programs that take no Wendaro.dll (the demo's
// pieces): GoogleTest's own, with the end that starting_threads.h makes safe.
#include "starting_threads.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    waitForStartingThreads();
    return result;
}
