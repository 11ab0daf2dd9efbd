// What the hosted lanvo loads before its first instruction: every shared
// library costs a plain launch its relocation, and the C++ runtime's alone
// costs more than the rest of lanvo's start, so lanvo needs the C library
// and nothing else (a guarded local static or an exception path in the
// platform would bring in libstdc++ and libgcc_s).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace {

TEST(StartupLibraries, LanvoNeedsTheCLibraryAlone)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build links the sanitizers' runtimes and the C++ library";
#endif
    lt::RunResult r = lt::run({"readelf", "-d", "-W", lt::lanvo_binary()});
    if (r.exit_code == 127)
        GTEST_SKIP() << "readelf is not installed";
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> needed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        size_t open = line.find('['), close = line.find(']');
        if (open != std::string::npos && close != std::string::npos)
            needed.push_back(line.substr(open + 1, close - open - 1));
    }
    for (const std::string& library : needed)
        if (library.rfind("libasan", 0) == 0 || library.rfind("libtsan", 0) == 0 ||
            library.rfind("libubsan", 0) == 0)
            GTEST_SKIP() << "a sanitizer build links its runtime and the C++ libraries it needs";
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"}) << r.out;
}

}  // namespace
