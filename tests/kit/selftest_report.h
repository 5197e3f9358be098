// The cases of a test program as the self-test (tests/selftest) reads them:
// when SELF_TEST_RESULTS_VARIABLE names a file, each case that ends adds one
// line to it, at once, so that a program that crashes later keeps what it had:
//   passed <suite.case>
//   failed <suite.case>: <the first failure, on one line>
//   not-run <suite.case>: <why it was skipped>
#ifndef WENDARO_TESTS_KIT_SELFTEST_REPORT_H
#define WENDARO_TESTS_KIT_SELFTEST_REPORT_H

const char SELF_TEST_RESULTS_VARIABLE[] = "WENDARO_SELFTEST_RESULTS";

// After testing::InitGoogleTest: adds the listener when the variable is set.
void reportCasesForSelfTest();

#endif
