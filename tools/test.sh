#!/bin/sh
# Builds lanvo.exe and the hosted lanvo, then runs every test: as built,
# under the sanitizers, the fuzz targets briefly, and under valgrind.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# The C++ sources as .clang-format formats them.
tools/format.sh --check
cmake --preset windows
cmake --build --preset windows -j "$jobs"
cmake --preset hosted
cmake --build --preset hosted -j "$jobs"
# The include and link graph between the platform's system libraries: a
# circle or an edge that goes up fails.
tools/layers.py build/hosted
ctest --preset hosted -j "$jobs"
# The whole suite again under AddressSanitizer and UBSan.
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
# The unit and in-process tests under ThreadSanitizer. The job keeper runs
# on a clone of our memory without a thread of its own, which the sanitizer
# cannot follow: the one test that waits for the keeper is left out.
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
# Each fuzz target for a few seconds from its seed corpus.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
fuzz/run.sh 8 build/fuzz
# The end-to-end suite with every hosted lanvo under memcheck.
tools/valgrind-e2e.sh build/hosted "$jobs"
