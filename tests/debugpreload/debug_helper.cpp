// Runs a sequence of debug-runtime calls given on its command line, with the
// real runtime as lanvo links it; results go to standard output, the debug
// lines to standard error.
//
//   ids                             "tid=XXXX pid=XXXX"
//   flags NAME                      "NAME answer=XX record=XX", a fresh record
//   log CLS CHANNEL FUNC FORMAT     "ret=N"; FUNC "-" is null; the channel's
//                                   record persists between commands
//   logw CLS CHANNEL FUNC UTF8      as log, with FORMAT "%s\n" and the
//                                   debugstr_w rendering of UTF8
//   lasterr                         calls each service with a last error of
//                                   1234 set and prints the value after each
//   proc NAME                       where GetProcAddress(ntdll, NAME) leads:
//                                   "none", "program" or "shared"
//   setenv NAME VALUE               changes the process's environment
//   threads                         two threads interleaving open lines
//   macros                          log statements on static channels with
//                                   counted argument evaluations
#include <velk/debug.h>
#include <velk/wide.h>

#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "commands.h"

VELK_DEFAULT_DEBUG_CHANNEL(macro);
VELK_DECLARE_DEBUG_CHANNEL(second);

namespace {

std::map<std::string, __velk_debug_channel> channels;

__velk_debug_channel *channel(const std::string& name)
{
    auto it = channels.find(name);
    if (it == channels.end()) {
        __velk_debug_channel record = {0xff, {}};
        snprintf(record.name, sizeof(record.name), "%s", name.c_str());
        it = channels.emplace(name, record).first;
    }
    return &it->second;
}

std::u16string utf16(const char *text)
{
    std::u16string out;
    for (const unsigned char *p = (const unsigned char *)text; *p;) {
        unsigned c = *p++;
        int more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
        if (more)
            c &= 0x3f >> more;
        while (more-- && *p)
            c = c << 6 | (*p++ & 0x3f);
        if (c >= 0x10000) {
            out += (char16_t)(0xd800 + ((c - 0x10000) >> 10));
            out += (char16_t)(0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            out += (char16_t)c;
        }
    }
    return out;
}

void print_result(int ret)
{
    fflush(stderr);
    printf("ret=%d\n", ret);
}

void lasterr()
{
    // No service gives this channel any class, so the header writes nothing.
    __velk_debug_channel record = {0xff, "quiet"};

    SetLastError(1234);
    __velk_dbg_get_channel_flags(&record);
    printf("flags %u\n", GetLastError());
    __velk_dbg_header(__VELK_DBCL_WARN, &record, "f");
    printf("header %u\n", GetLastError());
    __velk_dbg_output("");
    printf("output %u\n", GetLastError());
    __velk_dbg_strdup("x");
    printf("strdup %u\n", GetLastError());
}

void proc(const char *name)
{
    FARPROC found = GetProcAddress(GetModuleHandleW(W("ntdll.dll")), name);
    Dl_info where, program;

    if (!found)
        printf("%s=none %u\n", name, GetLastError());
    else if (dladdr((void *)found, &where) && dladdr((void *)&proc, &program) &&
             where.dli_fbase == program.dli_fbase)
        printf("%s=program\n", name);
    else
        printf("%s=shared\n", name);
}

// Thread A leaves its line open, B writes a whole line, A goes on: A's
// second text gets a header again. Then A and B both leave lines open and A
// finishes: again a header, since B wrote last.
void threads()
{
    std::mutex lock;
    std::condition_variable turn_changed;
    int turn = 0;
    DWORD tid_a = 0, tid_b = 0;
    auto wait_turn = [&](int which) {
        std::unique_lock<std::mutex> hold(lock);
        turn_changed.wait(hold, [&] { return turn == which; });
    };
    auto pass_turn = [&](int which) {
        fflush(stderr);
        std::lock_guard<std::mutex> hold(lock);
        turn = which;
        turn_changed.notify_all();
    };
    __velk_debug_channel *ch = channel("lanvo");

    std::thread a([&] {
        tid_a = GetCurrentThreadId();
        wait_turn(0);
        velk_dbg_log(__VELK_DBCL_ERR, ch, "fa", "a1 ");
        velk_dbg_log(__VELK_DBCL_ERR, ch, "fa", "a1-more");
        pass_turn(1);
        wait_turn(2);
        velk_dbg_log(__VELK_DBCL_ERR, ch, "fa", "a2\n");
        velk_dbg_log(__VELK_DBCL_ERR, ch, "fa", "a3");
        pass_turn(3);
        wait_turn(4);
        velk_dbg_log(__VELK_DBCL_ERR, ch, "fa", "a4\n");
        pass_turn(5);
    });
    std::thread b([&] {
        tid_b = GetCurrentThreadId();
        wait_turn(1);
        velk_dbg_log(__VELK_DBCL_ERR, ch, "fb", "b1\n");
        pass_turn(2);
        wait_turn(3);
        velk_dbg_log(__VELK_DBCL_ERR, ch, "fb", "b2");
        pass_turn(4);
    });
    a.join();
    b.join();
    printf("a=%04x b=%04x\n", tid_a, tid_b);
}

// Which statements evaluate their arguments: each one that does counts.
void run_macros()
{
    int evaluated = 0;

    TRACE("t %d\n", ++evaluated);
    ERR("e %d\n", ++evaluated);
    ERR("plain\n");
    WARN_(second)("w %d\n", ++evaluated);
    TRACE("t %d\n", ++evaluated);
    WARN_(second)("w %d\n", ++evaluated);
    FIXME_(second)("f %d\n", ++evaluated);
    fflush(stderr);
    printf("evaluated=%d macro=%02x second=%02x trace_on=%d err_on=%d\n", evaluated,
           __velk_dbch_macro.flags, __velk_dbch_second.flags, (int)TRACE_ON(macro),
           (int)ERR_ON(second));
}

}  // namespace

int main(int argc, char **argv)
{
    return run_commands(argc, argv, [&](int& i) {
        std::string cmd = argv[i];
        auto need = [&](int n) {
            if (i + n >= argc) {
                fprintf(stderr, "%s needs %d arguments\n", cmd.c_str(), n);
                exit(2);
            }
        };
        if (cmd == "ids") {
            printf("tid=%04x pid=%04x\n", GetCurrentThreadId(), GetCurrentProcessId());
        } else if (cmd == "flags") {
            need(1);
            __velk_debug_channel record = {0xff, {}};
            snprintf(record.name, sizeof(record.name), "%s", argv[++i]);
            unsigned answer = __velk_dbg_get_channel_flags(&record);
            printf("%s answer=%02x record=%02x\n", argv[i], answer, record.flags);
        } else if (cmd == "log" || cmd == "logw") {
            need(4);
            auto cls = (__velk_debug_class)atoi(argv[i + 1]);
            __velk_debug_channel *ch = channel(argv[i + 2]);
            const char *func = strcmp(argv[i + 3], "-") ? argv[i + 3] : nullptr;
            const char *text = argv[i + 4];
            i += 4;
            if (cmd == "log") {
                print_result(velk_dbg_log(cls, ch, func, text));
            } else {
                std::u16string wide = utf16(text);
                print_result(
                    velk_dbg_log(cls, ch, func, "%s\n", debugstr_w((const WCHAR *)wide.c_str())));
            }
        } else if (cmd == "lasterr") {
            lasterr();
        } else if (cmd == "proc") {
            need(1);
            proc(argv[++i]);
        } else if (cmd == "setenv") {
            need(2);
            setenv(argv[i + 1], argv[i + 2], 1);
            i += 2;
        } else if (cmd == "macros") {
            run_macros();
        } else if (cmd == "threads") {
            threads();
        } else {
            return false;
        }
        return true;
    });
}
