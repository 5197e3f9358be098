// wendaro_demo.exe: loads Wendaro.dll the way a JVM of its bitness does and
// calls its natives. Without arguments it writes a number and a string under a
// demo key and prints what the registry stored, then starts the SigTest
// stand-in and closes it; `write` and `sigtest` do one of those things.
// scripts/demo.sh runs it and holds the usage text; the arguments are read as
// Unicode and handed on as a JVM would, in modified UTF-8.
#include "demo.h"
#include "java_arguments.h"
#include "library_exceptions.h"
#include "sigtest_demo.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The last line of a run that went as documented; the demo's test checks it.
const char AS_DOCUMENTED[] = "All as documented.";

int runSigtest(const WendaroDll &wendaro, const std::vector<std::string> &)
{
    return runSigtestDemo(wendaro);
}

int runBoth(const WendaroDll &wendaro, const std::vector<std::string> &)
{
    int registry = runRegistryDemo(wendaro);
    std::printf("\n");
    int sigtest = runSigtestDemo(wendaro);
    return registry != 0 ? registry : sigtest;
}

struct Command {
    const char *name;
    size_t arguments;
    // Refuses arguments, printing why, before anything is loaded; or none.
    bool (*check)(const std::vector<std::string> &arguments);
    int (*run)(const WendaroDll &wendaro, const std::vector<std::string> &arguments);
};

const Command COMMANDS[] = {
    {"", 0, nullptr, runBoth},
    {"write", 5, checkWriteArguments, runWrite},
    {"sigtest", 0, nullptr, runSigtest},
};

} // namespace

int main()
{
    watchExceptionsInWendaro();
    std::vector<std::string> arguments = javaArguments();
    std::string name = arguments.empty() ? "" : arguments.front();
    if (!arguments.empty())
        arguments.erase(arguments.begin());

    const Command *chosen = NULL;
    for (const Command &command : COMMANDS) {
        if (name == command.name)
            chosen = &command;
    }
    // Every refusal comes before the DLL is loaded, as scripts/demo.sh's come
    // before anything is built.
    if (chosen == NULL) {
        std::printf("demo: unknown command \"%s\"; scripts/demo.sh --help lists the commands\n", name.c_str());
        return 2;
    }
    if (arguments.size() != chosen->arguments) {
        std::printf("demo: %s takes %u argument(s), not %u; scripts/demo.sh --help tells more\n",
                    name.empty() ? "the whole demo" : name.c_str(), static_cast<unsigned>(chosen->arguments),
                    static_cast<unsigned>(arguments.size()));
        return 2;
    }
    if (chosen->check != nullptr && !chosen->check(arguments))
        return 2;

    int code = 1;
    {
        WendaroDll wendaro;
        if (!loadWendaro(&wendaro))
            return 1;
        code = chosen->run(wendaro, arguments);
    } // unloaded before the verdict, as a JVM that ends would
    if (chosen->run != runWrite)
        std::printf("\n%s\n", code == 0 ? AS_DOCUMENTED : "Not as documented: see above.");
    return code;
}
