/* The least a launcher that waits can do: start its arguments with
 * posix_spawn (posix_spawnp with -p, for a name searched along PATH), wait
 * for the program and exit with its exit code. bench/run measures lanvo
 * against it. */
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv) {
    int search = argc > 1 && strcmp(argv[1], "-p") == 0;
    char **args = argv + 1 + search;
    if (!*args) {
        fputs("usage: spawn_wait [-p] program [argument...]\n", stderr);
        return 2;
    }
    pid_t pid;
    int err = search ? posix_spawnp(&pid, args[0], NULL, NULL, args, environ)
                     : posix_spawn(&pid, args[0], NULL, NULL, args, environ);
    if (err) {
        fprintf(stderr, "spawn_wait: %s: %s\n", args[0], strerror(err));
        return 127;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            perror("spawn_wait: waitpid");
            return 127;
        }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
