// Allocations that fail: the launcher reports them and starts nothing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "run.h"

namespace {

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
#if defined(__SANITIZE_ADDRESS__)
    // A sanitized lanvo gets all its memory from the sanitizer's allocator,
    // whatever is preloaded; that one refuses large requests when told to.
    o.env["ASAN_OPTIONS"] = "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2";
#else
    o.env["LD_PRELOAD"] = LANVO_MALLOC_FAIL_SO;
    o.env["LANVO_FAIL_MALLOC_FROM"] = "2000000";
#endif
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
    o.env.erase("LANVO_FAIL_MALLOC_FROM");
    o.env.erase("ASAN_OPTIONS");
    auto ok = lt::run_lanvo(args, o);
    EXPECT_EQ(ok.exit_code, 0) << ok.out;
    EXPECT_EQ(lt::read_file(marker), "100\n");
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
#if defined(__SANITIZE_ADDRESS__)
    o.env["ASAN_OPTIONS"] = "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=1";
#else
    o.env["LD_PRELOAD"] = LANVO_MALLOC_FAIL_SO;
    o.env["LANVO_FAIL_MALLOC_FROM"] = "200000";
#endif
    auto r = lt::run_lanvo(args, o);

    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "The system ran out of memory for this operation.\n");
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0) << lt::read_file(marker);

    o.env.erase("LANVO_FAIL_MALLOC_FROM");
    o.env.erase("ASAN_OPTIONS");
    auto ok = lt::run_lanvo(args, o);
    EXPECT_EQ(ok.exit_code, 0) << ok.out;
    EXPECT_EQ(lt::read_file(marker), "140001\n");
}

}  // namespace
