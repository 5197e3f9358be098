// The codes a refused open or write comes with: codes the registry really
// gives, and codes beyond any table (one that is no registry error, an
// application-defined one, and the widest). The fault tables of
// tests/unit/registry_refusal_test.cpp run each of them; the writeRegistry
// fuzzer (tests/fuzz/fuzz_write.cpp) draws from them.
#ifndef WENDARO_TESTS_CASES_REFUSAL_CODES_H
#define WENDARO_TESTS_CASES_REFUSAL_CODES_H

#include <windows.h>

const LONG REFUSAL_CODES[] = {
    2,    // file not found
    3,    // path not found
    5,    // access denied
    6,    // invalid handle
    87,   // invalid parameter
    161,  // bad path name
    1009, // registry corrupt
    1010, // bad key
    1015, // registry I/O failed
    1018, // key marked for deletion
    1021, // child of a volatile key
    1234, // port unreachable: no registry error at all
    static_cast<LONG>(0x20000001u),
    static_cast<LONG>(0xFFFFFFFFu),
};

#endif
