// The command loop of the debug programs: each argument names a command,
// which may take the arguments after it. run is called with the index of
// each command, moves it past the arguments it took and returns false for a
// command it does not know, which ends the program with status 2. What a
// command writes is flushed before the next one runs.
#pragma once

#include <cstdio>

template <class Run> int run_commands(int argc, char **argv, Run run)
{
    for (int i = 1; i < argc; i++) {
        if (!run(i)) {
            fprintf(stderr, "unknown command %s\n", argv[i]);
            return 2;
        }
        fflush(stdout);
        fflush(stderr);
    }
    return 0;
}
