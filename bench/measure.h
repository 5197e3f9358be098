// Rounds of calls timed with the performance counter, the contenders of a case
// alternated round by round, and medians and ratios over rounds and runs.
#ifndef WENDARO_BENCH_MEASURE_H
#define WENDARO_BENCH_MEASURE_H

#include <functional>
#include <string>
#include <vector>

// The microseconds since some fixed moment, from QueryPerformanceCounter.
double nowUs();

// One round of one contender: does its untimed preparation, times its calls
// and answers the microseconds per call; false (with a reason) when a call
// did not do what it should, which ends the benchmark.
typedef std::function<bool(double *usPerCall, std::string *problem)> Round;

struct Contender {
    std::string name;
    Round round;
};

// Medians of one run, in microseconds per call, one per contender.
struct RunMedians {
    std::vector<double> us;
};

// Runs `rounds` rounds of every contender, in an order that rotates by one
// each round (so no contender always goes first), after one untimed round of
// each. False on the first failed call.
bool measureRun(const std::vector<Contender> &contenders, int rounds, RunMedians *medians, std::string *problem);

double median(std::vector<double> values);

#endif
