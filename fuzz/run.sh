#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build, at most half the processors at once.
#
#   fuzz/run.sh [--ci] BUILD_FUZZ_DIR TIME [TARGET...]
#
# TIME is per target: seconds, or a number with m or h. Each target first runs every input
# it already has (the seeds made by the build and fuzz/corpus/<target>: hand-written seeds
# and the regression inputs of faults found), then fuzzes for TIME. New inputs go to
# BUILD_FUZZ_DIR/corpus/<target>, which --ci starts afresh and a plain run keeps. A crash,
# a sanitizer report, a hang or running out of memory fails the run and prints the input
# as hex. FUZZ_JOBS overrides the number of targets run at once.
set -uo pipefail

ci=0
if [ "${1:-}" = "--ci" ]; then
  ci=1
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--ci] BUILD_FUZZ_DIR TIME [TARGET...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
time=$2
shift 2

case "$time" in
  *h) seconds=$(( ${time%h} * 3600 )) ;;
  *m) seconds=$(( ${time%m} * 60 )) ;;
  *s) seconds=${time%s} ;;
  *) seconds=$time ;;
esac

src=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for exe in "$build"/fuzz_*; do
    [ -x "$exe" ] && targets+=("${exe##*/fuzz_}")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in $build" >&2
  exit 2
fi

jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 ))}
[ "$jobs" -ge 1 ] || jobs=1

logs="$build/logs"
mkdir -p "$logs"
# Sanitizer reports end the process; the fuzzer keeps its own signal handling.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

print_artifacts() {
  local dir=$1 found=1
  for a in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
    [ -f "$a" ] || continue
    found=0
    echo "---- input ${a##*/} ($(stat -c %s "$a") bytes), hex:"
    od -A x -t x1z -v "$a"
  done
  return $found
}

# The longest input of a target: room past its longest seed for what its format can carry
# (lines and values longer than the readers' buffers, records past a file's end).
max_len() {
  case "$1" in
    ini | patch) echo 16384 ;;
    memcard) echo 8192 ;;
    iso_image | savestate) echo 262144 ;;
    *) echo 65536 ;;
  esac
}

# One target: the inputs it has, then TIME of new ones. Writes its log and summary line.
run_target() {
  local t=$1
  local exe="$build/fuzz_$t" work="$build/corpus/$t" out="$build/runs/$t" log="$logs/$t.log"
  [ $ci -eq 1 ] && rm -rf "$work"
  rm -rf "$out"
  mkdir -p "$work" "$out"
  local inputs=()
  [ -d "$build/seeds/$t" ] && inputs+=("$build/seeds/$t")
  [ -d "$src/corpus/$t" ] && inputs+=("$src/corpus/$t")
  local flags=(-timeout=30 -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$out/"
               -max_len="$(max_len "$t")")
  local status=0
  (
    cd "$out" &&
      { [ ${#inputs[@]} -eq 0 ] || "$exe" "${flags[@]}" -runs=0 "$work" "${inputs[@]}"; } &&
      "$exe" "${flags[@]}" -max_total_time="$seconds" "$work" "${inputs[@]}"
  ) >"$log" 2>&1 || status=$?
  local done_line execs
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | tail -1 | awk '{print $2}')
  if [ $status -ne 0 ] || print_artifacts "$out" >/dev/null; then
    {
      echo "FAIL $t (exit $status)"
      grep -E 'ERROR:|SUMMARY:|runtime error|ALARM|out-of-memory|deadly signal' "$log" | head -20
      echo "---- last lines of $log:"
      tail -60 "$log"
      print_artifacts "$out"
    } >"$logs/$t.result"
    return 1
  fi
  echo "ok   $t: ${execs:-?} executions, ${done_line#*DONE }" >"$logs/$t.result"
}

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at once"
pids=()
for t in "${targets[@]}"; do
  if [ ! -x "$build/fuzz_$t" ]; then
    echo "fuzz: no target fuzz_$t in $build" >&2
    exit 2
  fi
  rm -f "$logs/$t.result"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run_target "$t" &
  pids+=($!)
done
wait

failed=0
for t in "${targets[@]}"; do
  if [ -f "$logs/$t.result" ]; then
    cat "$logs/$t.result"
    grep -q '^ok ' "$logs/$t.result" || failed=1
  else
    echo "FAIL $t: no result"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "fuzz: no crash" || echo "fuzz: FAILED"
exit $failed
