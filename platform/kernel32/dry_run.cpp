/* The dry run: starts are printed, not made. */

#include <hosted/dry_run.h>
#include <hosted/error.h>
#include <hosted/growing_text.h>
#include <hosted/io.h>
#include <hosted/process.h>
#include <hosted/spawn.h>

#include <errno.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Prints what a process start would do instead of doing it. velk_set_dry_run turns the mode on for
// the rest of the process, create_process asks host_dry_run, and host_dry_run_plan then prints the
// request on standard output, one line for each key. A line is gathered in a growing buffer and
// handed to write_line, which writes it and frees the buffer.
bool dry_run;

bool safe_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("_@%+=:,./-", c);
}

typedef host_growing_text<char> line;

void append_str(line *l, const char *s)
{
    host_grow_append(l, s, strlen(s));
}

/* Plain when every byte is safe for a shell, else in single quotes, with
 * each ' as '\''. */
void append_word(line *l, const char *word)
{
    // An empty word is not plain, so it prints as '' and stays visible as an argument.
    bool plain = *word != 0;
    for (const char *p = word; *p; p++)
        plain = plain && safe_char(*p);
    if (plain) {
        append_str(l, word);
        return;
    }
    append_str(l, "'");
    for (const char *p = word; *p; p++) {
        // The word it's comes out as 'it'\''s': the quotes close, an escaped quote follows, and
        // they open again.
        if (*p == '\'')
            append_str(l, "'\\''");
        else
            host_grow_append(l, p, 1);
    }
    append_str(l, "'");
}

DWORD write_line(line *l)
{
    append_str(l, "\n");
    // The appends are not checked one by one: a failed one shows in l->failed, and then nothing of
    // the line is written.
    DWORD error = l->failed ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS;
    if (!error && !host_write_all(STDOUT_FILENO, l->text, l->len))
        error = host_error_from_errno(errno);
    free(l->text);
    return error;
}

/* The lowest nice value the host lets us set: any with CAP_SYS_NICE, else
 * what RLIMIT_NICE grants, and never below our own without either. */
int lowest_nice(int current)
{
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct caps[2] = {};
    struct rlimit limit;

    if (!syscall(SYS_capget, &header, caps) && (caps[0].effective & (1u << CAP_SYS_NICE)))
        return -20;
    if (getrlimit(RLIMIT_NICE, &limit))
        return current;
    // A limit of 1 stands for nice 19, so 40 already reaches -20. Larger limits stop here and
    // never enter the subtraction below.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40)
        return -20;
    // A limit of 25 gives 20 - 25 = -5. A limit of 0 gives 20, and a current value of 0 is
    // returned instead.
    long floor = 20 - (long)limit.rlim_cur;
    return floor < current ? (int)floor : current;
}

/* The value the child ends with: the one asked for, or the nearest above
 * it that the host allows, as the child itself tries them. */
int nice_of_child(DWORD priority_class)
{
    int nice, current, lowest;

    errno = 0;
    current = getpriority(PRIO_PROCESS, 0);
    if (!host_nice_of_priority_class(priority_class, &nice))
        return current;
    lowest = lowest_nice(current);
    // Asked for -10 with -5 as the lowest, the child ends with -5; a request for 10 stands.
    return nice < lowest ? lowest : nice;
}

const char *show_name(int show)
{
    switch (show) {
    case SW_SHOWMINIMIZED: return "minimized";
    case SW_SHOWMAXIMIZED: return "maximized";
    default: return "normal";
    }
}

}  // namespace

extern "C" void __cdecl velk_set_dry_run(void)
{
    dry_run = true;
}

bool host_dry_run(void)
{
    return dry_run;
}

void host_dry_run_line(const char *key, const char *word, const char *text)
{
    line l = {};
    append_str(&l, key);
    if (word) {
        append_str(&l, " ");
        append_word(&l, word);
    }
    if (text) {
        append_str(&l, " ");
        append_str(&l, text);
    }
    write_line(&l);
}

DWORD host_dry_run_plan(const struct host_spawn_request *req, const char *console,
                        const char *title, int show)
{
    line l = {};
    char number[16];
    // A start that is foreseen to fail returns its error before any line is printed.
    DWORD error = host_exec_foreseen(req);

    if (error)
        return error;
    host_dry_run_line("program", req->path, nullptr);
    append_str(&l, "argv");
    for (char *const *arg = req->argv; *arg; arg++) {
        append_str(&l, " ");
        append_word(&l, *arg);
    }
    error = write_line(&l);
    if (req->cwd) {
        host_dry_run_line("directory", req->cwd, nullptr);
    } else {
        char *cwd = getcwd(nullptr, 0);
        host_dry_run_line("directory", cwd ? cwd : "?", nullptr);
        free(cwd);
    }
    snprintf(number, sizeof number, "%d", nice_of_child(req->priority_class));
    host_dry_run_line("nice", nullptr, number);
    host_dry_run_line("console", nullptr, console);
    // Only a new window has a title and a show state; without a title the program path is printed.
    if (!strcmp(console, "window")) {
        host_dry_run_line("title", title ? title : req->path, nullptr);
        host_dry_run_line("show", nullptr, show_name(show));
    }
    return error;
}
