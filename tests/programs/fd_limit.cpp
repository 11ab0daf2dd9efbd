// fd_limit N PROGRAM ARGS...: runs PROGRAM with only the standard
// descriptors open and a limit of N descriptors (RLIMIT_NOFILE), whatever
// the test runner left open.
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    rlimit limit = {};
    limit.rlim_cur = limit.rlim_max = strtoul(argv[1], nullptr, 10);
    if (close_range(3, UINT_MAX, 0) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        perror("fd_limit");
        return 125;
    }
    execv(argv[2], argv + 2);
    perror(argv[2]);
    return 126;
}
