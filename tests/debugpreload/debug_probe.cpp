// The runtime's own source, compiled into this probe, which replaces the
// table of what the runtime takes from the system (tick count, heap, getenv,
// string copies and frees) with its own, so that a test can set the tick
// count, refuse memory, slow the option read down and see every copy and
// every free. Commands run in order:
//
//   ticks N...          a header with the tick count N, then a newline, each
//   table               "size=S count=C default=XX", then "NAME=XX" per entry
//   heapfail alloc|realloc   from now on that heap call fails
//   ring                where the first copy lands and which call frees it
//   ringfail            a copy that cannot be made, with a full ring
//   ringthreads T N     T threads making N copies each: double frees, lost copies
//   firstquery T        T threads making the first flags query at once, with
//                       a slow option read
#include <windows.h>
#include <velk/debug.h>
#include <velk/wide.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dlls/velkcrt0/debug.cpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"

namespace {

DWORD fake_ticks;
bool fail_heap_alloc, fail_heap_realloc;
std::atomic<int> getenv_calls;
int getenv_delay_ms;
int strdup_calls, strdup_fail_on = -1;

// Every copy made and freed through the runtime: live or freed.
std::mutex copies_lock;
std::map<void *, bool> copy_live;
int double_frees;
std::vector<void *> freed_in_order;

}  // namespace

namespace {

DWORD probe_tick_count()
{
    return fake_ticks;
}

void *probe_heap_alloc(SIZE_T size)
{
    if (fail_heap_alloc) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return system_heap_alloc(size);
}

void *probe_heap_realloc(void *mem, SIZE_T size)
{
    if (fail_heap_realloc) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return system_heap_realloc(mem, size);
}

const char *probe_getenv(const char *name)
{
    getenv_calls++;
    if (getenv_delay_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(getenv_delay_ms));
    return getenv(name);
}

char *probe_strdup(const char *str)
{
    std::lock_guard<std::mutex> hold(copies_lock);
    if (++strdup_calls == strdup_fail_on)
        return nullptr;
    char *copy = _strdup(str);
    copy_live[copy] = true;
    return copy;
}

void probe_free(void *mem)
{
    if (!mem)
        return;
    std::lock_guard<std::mutex> hold(copies_lock);
    auto it = copy_live.find(mem);
    if (it == copy_live.end() || !it->second) {
        double_frees++;
        return;
    }
    it->second = false;
    freed_in_order.push_back(mem);
    free(mem);
}

const debug_system probe_system = {probe_heap_alloc, probe_heap_realloc, probe_getenv,
                                   probe_tick_count, probe_strdup,       probe_free};

bool was_freed(const void *copy)
{
    std::lock_guard<std::mutex> hold(copies_lock);
    for (void *p : freed_in_order)
        if (p == copy)
            return true;
    return false;
}

void ticks(DWORD value)
{
    static __velk_debug_channel lanvo = {0xff, "lanvo"};
    fake_ticks = value;
    __velk_dbg_header(__VELK_DBCL_ERR, &lanvo, "f");
    __velk_dbg_output("\n");
}

void table()
{
    static __velk_debug_channel any = {0xff, "any"};
    __velk_dbg_get_channel_flags(&any);
    printf("size=%d count=%d default=%02x\n", options_size, nb_debug_options, default_flags);
    for (int i = 0; i < nb_debug_options; i++)
        printf("%s=%02x\n", debug_options[i].name, debug_options[i].flags);
}

int slot_of(const void *copy)
{
    for (int i = 0; i < nb_ring_slots; i++)
        if (list[i] == copy)
            return i;
    return -1;
}

void ring()
{
    const char *first = __velk_dbg_strdup("first");
    printf("first_slot=%d\n", slot_of(first));
    for (int i = 2; i <= 32; i++)
        __velk_dbg_strdup("later");
    printf("first_intact_after_32=%d\n", !was_freed(first) && !strcmp(first, "first"));
    const char *thirty_third = __velk_dbg_strdup("33rd");
    printf("first_freed_by_33=%d\n", was_freed(first));
    printf("33rd_slot=%d\n", slot_of(thirty_third));
}

void ringfail()
{
    for (int i = 0; i < 32; i++)
        __velk_dbg_strdup("fill");
    int next_slot = (pos + 1) % nb_ring_slots;
    void *old = list[next_slot];
    strdup_fail_on = strdup_calls + 1;
    const char *copy = __velk_dbg_strdup("refused");
    printf("null=%d slot_empty=%d old_freed=%d\n", copy == nullptr, list[next_slot] == nullptr,
           was_freed(old));
}

void ringthreads(int nb_threads, int calls)
{
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < nb_threads; t++)
        threads.emplace_back([&, t] {
            while (!go)
                ;
            for (int i = 0; i < calls; i++) {
                std::string text = std::to_string(t) + ":" + std::to_string(i);
                const char *copy = __velk_dbg_strdup(text.c_str());
                if (!copy)
                    abort();
            }
        });
    go = true;
    for (auto& thread : threads)
        thread.join();

    int live = 0, held = 0;
    for (auto& [copy, is_live] : copy_live)
        live += is_live;
    for (int i = 0; i < nb_ring_slots; i++)
        held += list[i] && copy_live[(void *)list[i]];
    printf("double=%d lost=%d held=%d\n", double_frees, live - held, held);
}

void firstquery(int nb_threads)
{
    std::vector<std::thread> threads;
    std::vector<unsigned> answers(nb_threads);
    std::atomic<bool> go{false};
    getenv_delay_ms = 200;
    for (int t = 0; t < nb_threads; t++)
        threads.emplace_back([&, t] {
            __velk_debug_channel last = {0xff, "zz"};
            while (!go)
                ;
            answers[t] = fallback__velk_dbg_get_channel_flags(&last);
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    printf("getenv_calls=%d answers=", getenv_calls.load());
    for (unsigned answer : answers)
        printf("%02x", answer);
    printf("\n");
}

}  // namespace

int main(int argc, char **argv)
{
    system_calls = &probe_system;
    return run_commands(argc, argv, [&](int& i) {
        std::string cmd = argv[i];
        if (cmd == "ticks") {
            while (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9')
                ticks((DWORD)strtoul(argv[++i], nullptr, 10));
        } else if (cmd == "table") {
            table();
        } else if (cmd == "heapfail" && i + 1 < argc) {
            std::string which = argv[++i];
            (which == "alloc" ? fail_heap_alloc : fail_heap_realloc) = true;
        } else if (cmd == "ring") {
            ring();
        } else if (cmd == "ringfail") {
            ringfail();
        } else if (cmd == "ringthreads" && i + 2 < argc) {
            ringthreads(atoi(argv[i + 1]), atoi(argv[i + 2]));
            i += 2;
        } else if (cmd == "firstquery" && i + 1 < argc) {
            firstquery(atoi(argv[++i]));
        } else {
            return false;
        }
        return true;
    });
}
