// The benchmark's report: one line per ratio of the library to a baseline,
// with the medians, the range over the runs and a word where it is a finding.
#ifndef WENDARO_BENCH_REPORT_H
#define WENDARO_BENCH_REPORT_H

#include "measure.h"

#include <cstddef>
#include <string>
#include <vector>

// The head of the table that printRatio fills.
void printReportHead();

// The library (contender `library`) against one baseline. Only a ratio to the
// least the behaviour needs (leastNeeded) is a finding when above the limit.
void printRatio(const std::string &label, const std::vector<RunMedians> &runs, size_t library, size_t baseline,
                bool leastNeeded = true);

#endif
