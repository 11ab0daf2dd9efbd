// report_args FILE ARGS...: writes ARGS to FILE, each ended by a NUL byte,
// and exits with 7. It opens one descriptor and allocates nothing, so it
// runs where a shell script could not (a limit of four descriptors).
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return 3;
    for (int i = 2; i < argc; i++)
        if (write(fd, argv[i], strlen(argv[i]) + 1) < 0)
            return 4;
    close(fd);
    return 7;
}
