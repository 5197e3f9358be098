// wendaro_demo.exe: loads Wendaro.dll the way a 32-bit JVM does and calls its
// natives. Without arguments it writes a number and a string under a demo key
// and prints what the registry stored, then starts the SigTest stand-in and
// closes it; each command below does one of those things.
#include "demo.h"
#include "sigtest_demo.h"

#include <cstdio>
#include <cstring>

namespace {

int runSigtest(const WendaroNatives &natives, int, char **)
{
    return runSigtestDemo(natives.module);
}

struct Command {
    const char *name;
    const char *usage;
    // The arguments after the command's name.
    int (*run)(const WendaroNatives &natives, int argc, char **argv);
};

const Command COMMANDS[] = {
    {"write", "write ROOT KEY NAME KIND DATA   calls writeRegistry once and prints its result\n"
              "                                (exit code 0 when it gave 1, else 1)",
     runWrite},
    {"sigtest", "sigtest                         starts the SigTest stand-in, shows IsRunning, closes it\n"
                "                                with ExitSigtest and prints what it received\n"
                "                                (exit code 0 when all went as documented, else 1)",
     runSigtest},
};

int usage()
{
    std::printf("usage: wendaro_demo.exe              the registry demo under\n"
                "                                     HKEY_CURRENT_USER\\Software\\Wendaro\\Demo,\n"
                "                                     then the sigtest demo\n");
    for (const Command &command : COMMANDS)
        std::printf("       wendaro_demo.exe %s\n", command.usage);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const Command *chosen = NULL;
    if (argc > 1) {
        for (const Command &command : COMMANDS) {
            if (std::strcmp(argv[1], command.name) == 0)
                chosen = &command;
        }
        if (chosen == NULL)
            return usage();
    }

    WendaroNatives natives;
    if (!loadWendaro(&natives))
        return 1;
    int code = 0;
    if (chosen != NULL) {
        code = chosen->run(natives, argc - 2, argv + 2);
    } else {
        int registry = runRegistryDemo(natives);
        std::printf("\n");
        int sigtest = runSigtestDemo(natives.module);
        code = registry != 0 ? registry : sigtest;
    }
    FreeLibrary(natives.module);
    return code;
}
