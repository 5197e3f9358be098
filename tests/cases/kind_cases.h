// The kinds writeRegistry refuses, without a word: every int but 1 and 2.
// Most share bits with 1 or 2, so that a kind narrowed to 8 or 16 bits, or
// read without its sign, would pass for one; the others are 0, 3, 4 and the
// extremes. The value encoding (tests/unit/values_test.cpp), whole calls against winsim
// (tests/unit/writer_test.cpp), the host library in a real JVM (tests/jvm,
// through libwinsim_jni.so) and the real DLL under Wine
// (tests/windows/writer_wine_test.cpp) run each of them; the writeRegistry
// fuzzer draws from them.
#ifndef WENDARO_TESTS_CASES_KIND_CASES_H
#define WENDARO_TESTS_CASES_KIND_CASES_H

#include <cstdint>

const int32_t REFUSED_KINDS[] = {
    0,
    3,
    4,
    -1,
    257,   // 1 in the low byte
    258,   // 2 in the low byte
    65537, // 1 in the low word
    65538, // 2 in the low word
    INT32_MAX,
    INT32_MIN,
    INT32_MIN + 1, // 1 without the sign bit
    INT32_MIN + 2, // 2 without the sign bit
};

#endif
