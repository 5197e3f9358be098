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

// Every run of one case, of about `rounds` rounds each; false on the first
// call that did not do its work.
bool measureCase(const std::vector<Contender> &contenders, int runs, int rounds, std::vector<RunMedians> *medians,
                 std::string *problem);

double median(std::vector<double> values);
// The median over the runs of one contender's medians.
double medianOf(const std::vector<RunMedians> &runs, size_t contender);

// Sets *problem to why and answers false: a call that did not do its work.
bool setProblem(std::string *problem, const std::string &why);

// Times `calls` calls of one function; false as soon as one goes wrong.
template <typename Call> bool timeCalls(int calls, double *usPerCall, std::string *problem, Call call)
{
    double start = nowUs();
    for (int index = 0; index < calls; ++index)
        if (!call(problem))
            return false;
    *usPerCall = (nowUs() - start) / calls;
    return true;
}

#endif
