#!/usr/bin/env bash
# The platform-free logic built natively with clang (tests/native): unit
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the report
# mailbox's stress test under ThreadSanitizer, and bounded libFuzzer runs.
#
#   native.sh build DIR                  builds libzip/jsoncpp (cached) and the project into DIR
#   native.sh units DIR                  the sanitizer unit tests
#   native.sh tsan DIR                   the mailbox and piece queue stress tests under ThreadSanitizer
#   native.sh fuzz DIR TARGET [SECONDS]  one fuzz target for SECONDS (default 30)
#   native.sh all DIR [SECONDS]          all of the above
#
# A fuzz run starts from the committed seeds (tests/native/corpus/TARGET) and
# what earlier runs in DIR found; it fails on any finding, leaving the input
# in DIR/findings/TARGET/. Its closing figures go to DIR/fuzz-summary.txt.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FUZZ_TARGETS=(update_answer ledger_selection entry_name zip_archive proxy_rules install_journal range_headers partial_ranges package_signature package_scan)

usage() {
  sed -n '2,14p' "$0" >&2
  exit 2
}

[ $# -ge 2 ] || usage
COMMAND=$1
DIR=$(mkdir -p "$2" && cd "$2" && pwd)
shift 2

# Every report ends the program with a failure, leaks included.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build() {
  # Two checkouts' runs share the dependency cache: one builds, the other
  # waits for it and then finds the result there.
  local cache=${AUTOUPDATE_DEPS_CACHE:-$HOME/.cache/autoupdate-deps}
  mkdir -p "$cache"
  flock "$cache/.build-native.lock" bash "$ROOT/scripts/build-native-deps.sh"
  CC=clang-14 CXX=clang++-14 cmake -G Ninja -S "$ROOT/tests/native" -B "$DIR" \
    -DCMAKE_BUILD_TYPE=None -DAUTOUPDATE_NATIVE_DEPS_DIR="$ROOT/.deps-native" >/dev/null
  # Other builds share the machine: a lower priority keeps them responsive.
  nice -n 10 cmake --build "$DIR"
}

# ThreadSanitizer maps its shadow memory at fixed addresses, which clang 14's
# runtime cannot do under the address-space randomisation of newer kernels;
# the test runs without randomisation, as the sanitizer's own advice says.
run_tsan() {
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

fuzz() {
  local target=$1 seconds=${2:-30}
  local exe=$DIR/fuzz_$target
  [ -x "$exe" ] || { echo "no fuzz target $target (one of: ${FUZZ_TARGETS[*]})" >&2; exit 2; }
  local work=$DIR/corpus/$target findings=$DIR/findings/$target log=$DIR/fuzz-$target.log
  mkdir -p "$work" "$findings"
  local rc=0
  # A single input may take at most 10 s and 1 GiB: a hang or a memory
  # blow-up is a finding like a crash.
  "$exe" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=1024 \
    -artifact_prefix="$findings/" "$work" "$ROOT/tests/native/corpus/$target" >"$log" 2>&1 || rc=$?
  local execs per_second
  execs=$(awk '/^stat::number_of_executed_units:/ {print $2}' "$log" | tail -n1)
  per_second=$(awk '/^stat::average_exec_per_sec:/ {print $2}' "$log" | tail -n1)
  local line
  if [ "$rc" -eq 0 ]; then
    line="fuzz $target: ${per_second:-?} execs/s, ${execs:-?} executions in ${seconds} s, no findings"
  else
    line="fuzz $target: FINDING after ${execs:-?} executions (${per_second:-?} execs/s); input in $findings"
    grep -E 'ERROR|rule broken|runtime error|SUMMARY|Test unit written' "$log" | head -n 20 >&2 || true
    tail -n 40 "$log" >&2
  fi
  echo "$line"
  echo "$line" >>"$DIR/fuzz-summary.txt"
  return "$rc"
}

case $COMMAND in
  build) rm -f "$DIR/fuzz-summary.txt"; build ;;
  units) "$DIR/native_units" --gtest_brief=1 ;;
  tsan) run_tsan "$DIR/native_threads_tsan" --gtest_brief=1 ;;
  fuzz) [ $# -ge 1 ] || usage; fuzz "$@" ;;
  all)
    rm -f "$DIR/fuzz-summary.txt"
    build
    failed=0
    "$DIR/native_units" --gtest_brief=1 || failed=1
    run_tsan "$DIR/native_threads_tsan" --gtest_brief=1 || failed=1
    for target in "${FUZZ_TARGETS[@]}"; do fuzz "$target" "${1:-30}" || failed=1; done
    exit $failed
    ;;
  *) usage ;;
esac
