// Allocations that fail: the launcher reports them and starts nothing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "run.h"

namespace {

// Makes lanvo's allocator refuse requests of at least `bytes`. A sanitized
// lanvo gets all its memory from the sanitizer's allocator, whatever is
// preloaded; that one refuses requests of at least `asan_mib` MiB when told
// to.
void refuse_large_allocations(lt::RunOptions& o, const char *bytes, const char *asan_mib)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    o.env["ASAN_OPTIONS"] =
        std::string("detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=") +
        asan_mib;
#else
    (void)asan_mib;
    o.env["LD_PRELOAD"] = LANVO_MALLOC_FAIL_SO;
    o.env["LANVO_FAIL_MALLOC_FROM"] = bytes;
#endif
}

// The same run with room to spare: the program runs and writes `recorded`
// to the marker.
void runs_with_room(const std::vector<std::string>& args, lt::RunOptions o,
                    const std::string& marker, const std::string& recorded)
{
    o.env.erase("LANVO_FAIL_MALLOC_FROM");
    o.env.erase("ASAN_OPTIONS");
    auto ok = lt::run_lanvo(args, o);
    EXPECT_EQ(ok.exit_code, 0) << ok.out;
    EXPECT_EQ(lt::read_file(marker), recorded);
}

TEST(OutOfMemory, ParameterStringThatCannotBeBuiltStartsNothing)
{
    lt::TempDir dir;
    std::string marker = dir.at("ran");
    std::string child = dir.script("child.sh", "echo \"$#\" > '" + marker + "'\n");

    // 100 arguments of 6000 characters: each converts on its own, but their
    // parameter string needs more than the allocator will give.
    std::vector<std::string> args{"/wait", "/unix", child};
    for (int i = 0; i < 100; ++i)
        args.push_back(std::string(6000, 'a' + i % 26));

    lt::RunOptions o;
    refuse_large_allocations(o, "2000000", "2");
    auto r = lt::run_lanvo(args, o);

    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("Application could not be started, or no application associated with "
                          "the specified file.\nShellExecuteEx failed: ",
                          0),
              0u)
        << r.out;
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0) << "the program ran without its arguments";

    // The same run with room to spare delivers every argument.
    runs_with_room(args, o, marker, "100\n");
}

// The start-up routine cannot copy the arguments: the report and exit code 1,
// and nothing started, neither the program named nor the default one that an
// empty argument list would start.
TEST(OutOfMemory, ArgumentsThatCannotBeCopiedAtStartUpStartNothing)
{
    lt::TempDir dir;
    std::string marker = dir.at("ran");
    std::string child = dir.script("child.sh", "echo \"$#\" > '" + marker + "'\n");
    dir.script("bin/cmd.exe", "echo default > '" + marker + "'\n");

    // One argument whose wide copy is larger than the allocator gives, and
    // enough short ones that the vector itself is larger than a sanitizer
    // allocator gives.
    std::vector<std::string> args{"/wait", "/unix", child, std::string(120000, 'x')};
    for (int i = 0; i < 140000; ++i)
        args.push_back("a");

    lt::RunOptions o;
    o.cwd = dir.path();
    o.env["PATH"] = dir.at("bin");
    refuse_large_allocations(o, "200000", "1");
    auto r = lt::run_lanvo(args, o);

    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "The system ran out of memory for this operation.\n");
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0) << lt::read_file(marker);

    runs_with_room(args, o, marker, "140001\n");
}

}  // namespace
