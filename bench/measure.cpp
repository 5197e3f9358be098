/*
 * Turns single timings into medians at two levels. measureRun takes one median per contender over
 * its rounds, measureCase collects these for each run, and medianOf reduces the runs to one
 * figure. Contenders are known by their index throughout, so their order must not change in
 * between.
 */
#include "measure.h"

#include <windows.h>

#include <algorithm>

double nowUs()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // Converting to double before multiplying avoids integer overflow and keeps fractions of a
    // microsecond.
    return static_cast<double>(counter.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    // For 1, 2, 4, 9 middle is 2, and the result is (2 + 4) / 2 = 3.
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double medianOf(const std::vector<RunMedians> &runs, size_t contender)
{
    std::vector<double> values;
    for (const RunMedians &run : runs)
        values.push_back(run.us[contender]);
    return median(values);
}

bool setProblem(std::string *problem, const std::string &why)
{
    *problem = why;
    return false;
}

bool measureRun(const std::vector<Contender> &contenders, int rounds, RunMedians *medians, std::string *problem)
{
    const size_t count = contenders.size();
    std::vector<std::vector<double>> samples(count);
    double ignored = 0;
    // This warm-up keeps first-call costs out of the samples.
    for (const Contender &contender : contenders) {
        if (!contender.round(&ignored, problem)) {
            *problem = contender.name + ": " + *problem;
            return false;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t step = 0; step < count; ++step) {
            // With three contenders, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs
            // 2, 0, 1.
            size_t which = (static_cast<size_t>(round) + step) % count;
            double usPerCall = 0;
            if (!contenders[which].round(&usPerCall, problem)) {
                *problem = contenders[which].name + ": " + *problem;
                return false;
            }
            samples[which].push_back(usPerCall);
        }
    }
    medians->us.clear();
    for (const std::vector<double> &values : samples)
        medians->us.push_back(median(values));
    return true;
}

bool measureCase(const std::vector<Contender> &contenders, int runs, int rounds, std::vector<RunMedians> *medians,
                 std::string *problem)
{
    medians->clear();
    // At least 11, and odd: the median of an odd count is one round's own
    // figure, not the mean of the middle two.
    const int oddRounds = std::max(11, rounds) | 1;
    // Each run repeats the warm-up and starts the rotation again.
    for (int run = 0; run < runs; ++run) {
        RunMedians runMedians;
        if (!measureRun(contenders, oddRounds, &runMedians, problem))
            return false;
        medians->push_back(runMedians);
    }
    return true;
}
