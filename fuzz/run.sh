#!/bin/sh
# Runs every fuzz target for a bounded time, from its seed corpus, and says
# how many inputs each one ran. New inputs go to a scratch folder; a crashing
# input is kept beside the target in the build folder.
#   fuzz/run.sh [seconds per target] [build folder]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-8}
build=${2:-build/fuzz}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for corpus in fuzz/corpus/*/; do
    target=$(basename "$corpus")
    mkdir -p "$work/$target"
    # The MIME database types any input in bounded time: an input that
    # takes longer than this is a finding.
    case $target in
    mime_db_fuzzer) timeout=5 ;;
    *) timeout=20 ;;
    esac
    if "$build/fuzz/$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$PWD/$build/fuzz/$target-" \
        "$work/$target" "$corpus" >"$work/$target.log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
        echo "$target: $runs inputs in ${seconds}s, nothing found"
    else
        echo "$target: FINDING"
        grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED)' "$work/$target.log" | tail -n 40
        status=1
    fi
done
exit $status
