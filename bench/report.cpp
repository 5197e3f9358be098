#include "report.h"

#include <algorithm>
#include <cstdio>

namespace {

// A ratio above this is a finding to explain.
const double RATIO_LIMIT = 1.05;
// A ratio below this says that the DLL skips work the baseline does (for the
// 64-bit DLL: an open without KEY_WOW64_32KEY costs about a third).
const double DOES_LESS_LIMIT = 0.90;

std::string verdict(double ratio)
{
    char text[64] = "";
    if (ratio > RATIO_LIMIT)
        std::snprintf(text, sizeof text, "  above %.2f", RATIO_LIMIT);
    else if (ratio < DOES_LESS_LIMIT)
        std::snprintf(text, sizeof text, "  does less than the baseline");
    return text;
}

} // namespace

void printReportHead()
{
    std::printf("  %-62s %10s %10s  %5s  %s\n", "case / baseline", "Wendaro", "baseline", "ratio", "runs");
}

void printRatio(const std::string &label, const std::vector<RunMedians> &runs, size_t library, size_t baseline,
                bool leastNeeded)
{
    std::vector<double> ratios;
    for (const RunMedians &run : runs)
        ratios.push_back(run.us[library] / run.us[baseline]);
    double ratio = median(ratios);
    std::printf("  %-62s %10.2f %10.2f  %5.2f  %4.2f-%4.2f%s\n", label.c_str(), medianOf(runs, library),
                medianOf(runs, baseline), ratio, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), leastNeeded ? verdict(ratio).c_str() : "");
    std::fflush(stdout);
}
