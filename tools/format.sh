#!/bin/sh
# Formats the tree's C++ sources by .clang-format; with --check, changes
# nothing and fails, naming each place, when a file is not formatted so.
#   tools/format.sh [--check] [file...]
# Without files: every .cpp and .h file that git tracks.
set -eu
cd "$(dirname "$0")/.."
# One version, as tools/install-deps.sh installs it: another formats some
# constructs differently and would fail the check on an unchanged tree.
format=${CLANG_FORMAT:-clang-format-14}
mode=-i
if [ "${1:-}" = "--check" ]; then
    mode="--dry-run -Werror"
    shift
fi
if [ $# -gt 0 ]; then
    exec "$format" $mode "$@"
fi
git ls-files -z -- '*.cpp' '*.h' | xargs -0 "$format" $mode
