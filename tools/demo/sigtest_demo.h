// The demo's SigTest part: IsRunning and ExitSigtest against the SigTest
// stand-in, started in a process of its own.
#ifndef WENDARO_SIGTEST_DEMO_H
#define WENDARO_SIGTEST_DEMO_H

#include "wendaro_loader.h"

// Runs the part with the loaded Wendaro.dll and prints what happens.
// 0 when everything behaved as documented, 1 otherwise.
int runSigtestDemo(const WendaroDll &wendaro);

#endif
