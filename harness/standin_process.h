// The SigTest stand-in (tools/standin) in a process of its own, as the Wine
// tests, the demo and the benchmark start it, on a desktop of the caller's.
#ifndef WENDARO_HARNESS_STANDIN_PROCESS_H
#define WENDARO_HARNESS_STANDIN_PROCESS_H

#include <windows.h>

#include <string>
#include <vector>

// Creates a desktop named after the process and the tag and moves the calling
// thread onto it; must come before the thread makes any window. Returns the
// desktop's name (for STARTUPINFO), or "" on failure.
std::string moveThreadToOwnDesktop(const std::string &tag);

// sigtest_standin.exe in a process of its own, on the given desktop, with a
// record file of its own; ended by force, if still running, when destroyed,
// and by its job object when the starting process ends without destroying it
// (a crash): a stand-in left running would hold the test's output pipe open.
class StandIn {
public:
    StandIn() = default;
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;
    ~StandIn();

    // Starts the program with the flags and waits until its windows exist.
    bool start(const std::string &program, const std::string &desktop, const std::string &flags, std::string *error);
    // The lines of its record so far.
    std::vector<std::string> record() const;
    // True once it has exited within waitMs; its exit code goes to *exitCode.
    bool exitsWithin(DWORD waitMs, DWORD *exitCode) const;
    // Its process id, for a check from another process; 0 before start.
    DWORD processId() const { return process_.dwProcessId; }

private:
    PROCESS_INFORMATION process_ = {};
    HANDLE job_ = NULL;
    std::string recordPath_;
};

#endif
