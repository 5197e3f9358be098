// The main of the Wine test programs that take Wendaro.dll's path as their
// one argument after GoogleTest's own.
#include "library_exceptions.h"
#include "selftest_report.h"
#include "starting_threads.h"
#include "wendaro_loader.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    watchExceptionsInWendaro();
    testing::InitGoogleTest(&argc, argv);
    setWendaroPath(argc, argv);
    reportCasesForSelfTest();
    int result = RUN_ALL_TESTS();
    waitForStartingThreads();
    return result;
}
