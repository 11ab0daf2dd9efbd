// What a run of lanvo costs, against starting the same program directly:
// the usage text (start-up and messages only), a wait for /bin/true given as
// a Unix name, the same found by the executable search along a long PATH,
// and a search in a directory of many files.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int run(const std::vector<std::string>& argv, const char *cwd = nullptr)
{
    std::vector<char *> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        if (cwd && chdir(cwd) != 0)
            _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_DirectTrue(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(run({"/bin/true"}));
}
BENCHMARK(BM_DirectTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UsageText(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(run({LANVO_BINARY, "/?"}));
}
BENCHMARK(BM_UsageText)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WaitUnixTrue(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(run({LANVO_BINARY, "/wait", "/unix", "/bin/true"}));
}
BENCHMARK(BM_WaitUnixTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WaitSearchedTrue(benchmark::State& state)
{
    // The PATH of a typical desktop: several directories before /bin.
    setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(run({LANVO_BINARY, "/wait", "true"}));
}
BENCHMARK(BM_WaitSearchedTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SearchLargeDirectory(benchmark::State& state)
{
    char tmpl[] = "/tmp/lanvo-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    for (int i = 0; i < state.range(0); ++i) {
        std::string name = dir + "/file" + std::to_string(i) + ".dat";
        close(open(name.c_str(), O_CREAT | O_WRONLY, 0644));
    }
    std::string tool = dir + "/Tool.Sh";
    int fd = open(tool.c_str(), O_CREAT | O_WRONLY, 0755);
    ssize_t ignored = write(fd, "#!/bin/true\n", 12);
    (void)ignored;
    close(fd);
    // Let the directory age past the listing cache's freshness window.
    usleep(50000);
    setenv("PATH", dir.c_str(), 1);
    setenv("PATHEXT", ".COM;.EXE;.BAT;.CMD;.SH", 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(run({LANVO_BINARY, "/wait", "tool"}, "/"));
    unsetenv("PATHEXT");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SearchLargeDirectory)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
