// The benchmark's cases, one file per subject: loading the DLL
// (loading.cpp), writeRegistry (write_registry.cpp), and IsRunning and
// ExitSigtest on the benchmark's desktop (sigtest.cpp). Each prints its lines
// of the report and is false, with *problem saying why, as soon as a call
// does not do its work.
#ifndef WENDARO_BENCH_CASES_H
#define WENDARO_BENCH_CASES_H

#include "wendaro_loader.h"

#include <string>

// What the command line gives: the three DLLs and how much to measure.
struct Settings {
    std::string wendaro;
    std::string empty;
    std::string emptyWithImports;
    int runs = 5;
    int rounds = 101;
};

// LoadLibraryA + FreeLibrary of Wendaro.dll and of the two empty DLLs; to be
// run while nothing has loaded Wendaro.dll into the process.
bool benchLoading(const Settings &settings, std::string *problem);

// writeRegistry of kind 1 and 2 against the raw registry calls, under a key
// of the benchmark's own.
bool benchWriteRegistry(const Settings &settings, const WendaroDll &wendaro, std::string *problem);

// IsRunning and ExitSigtest among more and more top-level windows, and one
// ExitSigtest with its window-manager and clock calls counted.
bool benchSigTest(const Settings &settings, const WendaroDll &wendaro, std::string *problem);

#endif
