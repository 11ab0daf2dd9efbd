#!/bin/sh
# The end-to-end suite with every lanvo that it runs through lt::run_lanvo
# under memcheck. A run with an invalid read or write, a use of
# uninitialised memory or a bad free exits with 99, which fails its test,
# and leaves valgrind's report in its log, which fails this step. Leaks are
# not looked for: the launcher frees nothing by design.
#   tools/valgrind-e2e.sh [hosted build folder] [parallel shards]
set -eu
build=${1:-build/hosted}
shards=${2:-2}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Cases whose subject is something valgrind itself changes:
#  - the job keeper holds pidfds, and valgrind 3.19 has no pidfd_open
#    (syscall 434), so there is no job to kill the program;
#  - a failed execve in the forked child ends valgrind there, so the
#    failure never comes back to be reported;
#  - valgrind adds variables to the environment that lanvo passes on;
#  - valgrind replaces every allocator, a preloaded failing one too;
#  - a memcheck run stopped by Ctrl+Z is not seen stopped by the shell;
#  - valgrind keeps descriptors of its own in the process, on 1 when 1 was
#    free, and needs more than a limit of four descriptors leaves it.
skip="LaunchKilled.*:LaunchWait.CtrlCEndsTheProgramNotTheLauncher"
skip="$skip:ConsoleWindow.KillingTheLauncherEndsTheProgram:ConsoleWindow.ATerminalThatCannotBeExecutedIsNamed"
skip="$skip:ConsoleChannel.AProgramIsNeverLeftBehindByALauncherKilledAtItsStart"
skip="$skip:OwnTerminal.CtrlZStopsOneJobThatTheShellContinues"
skip="$skip:LaunchFailure.CreationFailuresEndInTheMessageAndExitCodeOne:DryRun.AMissingInterpreterFailsAlike"
skip="$skip:*ReportLanguage.ProgramThatCannotStart*"
skip="$skip:LaunchWait.EnvSeesTheHostEnvironmentAndItsCodeIsHandedOn"
skip="$skip:OutOfMemory.*:LaunchDescriptors.AClosedStandardOutputStaysClosedForTheProgram"
skip="$skip:Resources.*"

LANVO_TEST_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=no --log-file=$logs/%p.log"
export LANVO_TEST_WRAPPER
status=0
pids=
shard=0
# A shard runs in the background, where the shell ignores SIGINT and
# SIGQUIT; the tests start from the defaults, as from a terminal.
while [ "$shard" -lt "$shards" ]; do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard GTEST_FILTER="-$skip" \
        env --default-signal "$build/tests/e2e_tests" >"$logs/shard$shard.out" 2>&1 &
    pids="$pids $!"
    shard=$((shard + 1))
done
shard=0
for pid in $pids; do
    if ! wait "$pid"; then
        echo "valgrind: tests of shard $shard failed"
        # Each failure with the lines that say what was seen.
        if grep -q -E 'Failure$' "$logs/shard$shard.out"; then
            grep -A 12 -E 'Failure$' "$logs/shard$shard.out" | head -n 200
        else
            tail -n 40 "$logs/shard$shard.out"
        fi
        grep -E '^\[  FAILED  \]' "$logs/shard$shard.out" || true
        status=1
    fi
    grep -h -E '^\[  (PASSED|FAILED)  \] [0-9]+ test' "$logs/shard$shard.out" || true
    shard=$((shard + 1))
done

# Valgrind's own lines start with ==pid==; its note about the syscall it
# does not know starts with --pid-- and is no finding.
runs=$(find "$logs" -name '[0-9]*.log' | wc -l)
if grep -l '^==[0-9]*==' "$logs"/[0-9]*.log >/dev/null 2>&1; then
    echo "valgrind: reports in the runs of lanvo:"
    grep -h '^==[0-9]*==' "$logs"/[0-9]*.log | head -n 80
    status=1
fi
echo "valgrind: $runs processes under memcheck (each run of lanvo, and each child it forked before its exec)"
exit $status
