#!/usr/bin/env bash
# Runs libFuzzer targets of a fuzz build side by side, each for the given
# number of seconds from its seed corpus, and prints one line per target:
# executions, seconds, result. Exit status 1 if any target failed. ctest
# runs it once per target (the `fuzz` label); several may run at once.
#
# Usage: run-fuzz.sh BUILD_DIR SECONDS [TARGET...]
# FUZZ_JOBS (default: the number of cores) limits how many run at a time.
# New corpus entries go to BUILD_DIR/fuzz/corpus/<target>, crash inputs to
# BUILD_DIR/fuzz/artifacts/.
set -u
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=${*:-"environment reply identity image busmessage"}
jobs=${FUZZ_JOBS:-$(nproc)}
out="$build/fuzz"
mkdir -p "$out/artifacts" "$out/logs"
for name in $targets; do rm -f "$out/logs/$name.rc"; done

# Qt keeps some process-wide objects until exit; the suppressions name them.
export LSAN_OPTIONS="suppressions=$here/../lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

options() {
    case $1 in
        image) echo "-max_len=32768" ;;
        identity) echo "-max_len=512" ;;
        *) echo "-max_len=4096" ;;
    esac
}

run_one() {
    name=$1
    exe="$out/fuzz_$name"
    if [ ! -x "$exe" ]; then
        echo "fuzz_$name: not built" >"$out/logs/$name.log"
        return 1
    fi
    mkdir -p "$out/corpus/$name"
    dict=""
    [ -f "$here/dict/$name.dict" ] && dict="-dict=$here/dict/$name.dict"
    # shellcheck disable=SC2046
    "$exe" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$out/artifacts/$name-" $(options "$name") $dict \
        "$out/corpus/$name" "$here/corpus/$name" >"$out/logs/$name.log" 2>&1
}

for name in $targets; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    ( run_one "$name"; echo $? >"$out/logs/$name.rc" ) &
done
wait

status=0
for name in $targets; do
    log="$out/logs/$name.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    result=ok
    if [ "$(cat "$out/logs/$name.rc" 2>/dev/null)" != 0 ]; then result=FAILED; status=1; fi
    echo "fuzz_$name: ${runs:-?} executions in ${secs:-?} s: $result"
    if [ "$result" = FAILED ]; then
        tail -n 40 "$log"
    fi
done
exit $status
