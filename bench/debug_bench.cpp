// What a log statement costs: one whose class bit is clear in its channel's
// record (a byte test, no call, no argument evaluated), one that the header
// service declines (a channel named in VELKDEBUG keeps every bit set in its
// record, so each statement asks the service), and one that is written
// (standard error on /dev/null).
#include <velk/debug.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

VELK_DECLARE_DEBUG_CHANNEL(cached);
VELK_DECLARE_DEBUG_CHANNEL(named);

namespace {

int argument(int value)
{
    benchmark::DoNotOptimize(value);
    return value;
}

void disabled(benchmark::State& state)
{
    // The first statement fetches the flags into the record.
    TRACE_(cached)("%d\n", argument(0));
    if (__velk_dbch_cached.flags & (1u << __VELK_DBCL_TRACE)) {
        state.SkipWithError("trace is on for the channel");
        return;
    }
    for (auto _ : state)
        TRACE_(cached)("%d\n", argument(1));
}
BENCHMARK(disabled);

void declined_by_header(benchmark::State& state)
{
    for (auto _ : state)
        TRACE_(named)("%d\n", argument(1));
    if (__velk_dbg_get_channel_flags(&__velk_dbch_named) & (1u << __VELK_DBCL_TRACE))
        state.SkipWithError("trace is on for the channel");
}
BENCHMARK(declined_by_header);

void enabled(benchmark::State& state)
{
    int saved = dup(2), null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (auto _ : state)
        ERR_(named)("value %d\n", argument(1));
    dup2(saved, 2);
    close(saved);
    close(null);
}
BENCHMARK(enabled);

}  // namespace

int main(int argc, char **argv)
{
    // Read once, at the first query: "named" gets an entry without trace.
    setenv("VELKDEBUG", "err+named", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
