// The benchmark of the real Wendaro.dll under Wine: each native next to the
// raw Windows calls that its behaviour needs at the least, both measured in
// the same run, round after round in alternation. It reports medians and
// ratios and fails only when a call does not do its work, never on a time.
// The cases are in cases.h, one file per subject.
//
//   wendaro_bench.exe Wendaro.dll empty.dll empty-with-imports.dll [--runs N] [--rounds N]
#include "cases.h"
#include "desktop.h"
#include "measure.h"
#include "report.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool parseSettings(int argc, char **argv, Settings *settings)
{
    if (argc < 4)
        return false;
    settings->wendaro = argv[1];
    settings->empty = argv[2];
    settings->emptyWithImports = argv[3];
    for (int index = 4; index + 1 < argc; index += 2) {
        int value = std::atoi(argv[index + 1]);
        if (std::strcmp(argv[index], "--runs") == 0 && value > 0)
            settings->runs = value;
        else if (std::strcmp(argv[index], "--rounds") == 0 && value > 0)
            settings->rounds = value;
        else
            return false;
    }
    return (argc - 4) % 2 == 0;
}

long fileSize(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes))
        return -1;
    return static_cast<long>(attributes.nFileSizeLow);
}

bool runBenchmark(const Settings &settings, std::string *problem)
{
    std::string wendaroPath = windowsPathOf(settings.wendaro);
    std::printf("%s (%d-bit, %ld bytes; the empty DLL %ld bytes)\n", wendaroPath.c_str(),
                static_cast<int>(sizeof(void *) * 8), fileSize(wendaroPath), fileSize(windowsPathOf(settings.empty)));
    std::printf("%d runs of %d rounds (half as many at 1,000 windows); medians in us per call; ratio = Wendaro / "
                "baseline, median over runs, then its range\n",
                settings.runs, settings.rounds);
    printReportHead();

    // First, while nothing has loaded the DLL into this process.
    if (!benchLoading(settings, problem))
        return false;

    WendaroDll wendaro;
    if (!wendaro.load(settings.wendaro)) {
        *problem = wendaro.problem();
        return false;
    }
    return benchWriteRegistry(settings, wendaro, problem) && benchSigTest(settings, wendaro, problem);
}

} // namespace

int main(int argc, char **argv)
{
    Settings settings;
    if (!parseSettings(argc, argv, &settings)) {
        std::fprintf(stderr, "usage: %s Wendaro.dll empty.dll empty-with-imports.dll [--runs N] [--rounds N]\n",
                     argv[0]);
        return 2;
    }
    std::string problem;
    double start = nowUs();
    if (!prepareDesktop(&problem) || !runBenchmark(settings, &problem)) {
        std::printf("benchmark stopped: %s\n", problem.c_str());
        return 1;
    }
    std::printf("Done in %.0f s.\n", (nowUs() - start) / 1e6);
    return 0;
}
