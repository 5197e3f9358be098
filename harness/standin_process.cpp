#include "standin_process.h"

#include <fstream>

namespace {

// How long a stand-in may take to make its windows; the first process on a
// new desktop also waits for that desktop's shell to start.
const DWORD STANDIN_START_LIMIT_MS = 15000;

// Wine's CreateProcess failed once with ERROR_INTERNAL_ERROR (1359) while two
// whole test suites ran on the machine: a failure to start the peer, not of
// anything a test checks. That error, and a lack of memory or resources, is
// tried again, this many times in all, half a second apart; any other error
// (a missing or broken program) ends the start at once.
const int STANDIN_CREATE_ATTEMPTS = 3;
const DWORD STANDIN_CREATE_PAUSE_MS = 500;

bool isPassingCreateError(DWORD error)
{
    return error == ERROR_INTERNAL_ERROR || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
           error == ERROR_NO_SYSTEM_RESOURCES;
}

// The process id keeps programs running side by side apart, and the interlocked counter keeps
// calls and threads within one program apart. All kinds share the counter: if "standin" gets
// "wendaro-standin-1234-1", the next call for "standin-ready" gets "wendaro-standin-ready-1234-2".
std::string uniqueName(const std::string &kind)
{
    static LONG counter = 0;
    return "wendaro-" + kind + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(InterlockedIncrement(&counter));
}

} // namespace

std::string moveThreadToOwnDesktop(const std::string &tag)
{
    std::string name = uniqueName("desktop-" + tag);
    // Never closed: a thread's desktop stays in use until the thread ends.
    HDESK desktop = CreateDesktopA(name.c_str(), NULL, NULL, 0, GENERIC_ALL, NULL);
    if (desktop == NULL || !SetThreadDesktop(desktop))
        return "";
    return name;
}

StandIn::~StandIn()
{
    if (process_.hProcess != NULL) {
        // A wait of 0 only polls: WAIT_TIMEOUT means the process is still running.
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
            // TerminateProcess returns before the process is gone, and a log still held open could
            // not be deleted below.
            WaitForSingleObject(process_.hProcess, 5000);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    if (job_ != NULL)
        CloseHandle(job_);
    if (!recordPath_.empty())
        DeleteFileA(recordPath_.c_str());
}

bool StandIn::start(const std::string &program, const std::string &desktop, const std::string &flags,
                    std::string *error)
{
    char folder[MAX_PATH] = "";
    GetTempPathA(sizeof folder, folder);
    recordPath_ = std::string(folder) + uniqueName("standin") + ".log";
    std::string readyName = uniqueName("standin-ready");
    HANDLE ready = CreateEventA(NULL, TRUE, FALSE, readyName.c_str());

    std::string commandLine = "\"" + program + "\" --log \"" + recordPath_ + "\" --ready-event " + readyName +
                              (flags.empty() ? "" : " " + flags);
    std::vector<char> commandBuffer(commandLine.begin(), commandLine.end());
    commandBuffer.push_back('\0');
    std::vector<char> desktopBuffer(desktop.begin(), desktop.end());
    desktopBuffer.push_back('\0');

    // The only handle to the job is ours, so the system closes it, and ends
    // the stand-in, when this process ends, however it ends.
    job_ = CreateJobObjectA(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_ == NULL || !SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        *error = "cannot make a job object for the stand-in: error " + std::to_string(GetLastError());
        CloseHandle(ready);
        return false;
    }

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktopBuffer.data();
    // Suspended until it is in the job, so that nothing it starts escapes it.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessA(NULL, commandBuffer.data(), NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &startup,
                           &process_))
            break;
        const DWORD createError = GetLastError();
        if (attempt == STANDIN_CREATE_ATTEMPTS || !isPassingCreateError(createError)) {
            *error = "cannot start " + commandLine + ": error " + std::to_string(createError) + " (attempt " +
                     std::to_string(attempt) + " of " + std::to_string(STANDIN_CREATE_ATTEMPTS) + ")";
            CloseHandle(ready);
            return false;
        }
        Sleep(STANDIN_CREATE_PAUSE_MS);
    }
    if (!AssignProcessToJobObject(job_, process_.hProcess)) {
        *error = "cannot put the stand-in in its job object: error " + std::to_string(GetLastError());
        CloseHandle(ready);
        return false;
    }
    ResumeThread(process_.hThread);
    HANDLE waitFor[] = {ready, process_.hProcess};
    DWORD woken = WaitForMultipleObjects(2, waitFor, FALSE, STANDIN_START_LIMIT_MS);
    CloseHandle(ready);
    if (woken != WAIT_OBJECT_0) {
        *error = woken == WAIT_OBJECT_0 + 1 ? "the stand-in exited before its windows existed"
                                            : "the stand-in did not get ready in time";
        return false;
    }
    return true;
}

std::vector<std::string> StandIn::record() const
{
    std::vector<std::string> lines;
    // A log that cannot be opened gives an empty list, not an error.
    std::ifstream file(recordPath_);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool StandIn::exitsWithin(DWORD waitMs, DWORD *exitCode) const
{
    // Until the process has exited, *exitCode is left untouched.
    if (WaitForSingleObject(process_.hProcess, waitMs) != WAIT_OBJECT_0)
        return false;
    GetExitCodeProcess(process_.hProcess, exitCode);
    return true;
}
