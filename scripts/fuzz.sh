#!/usr/bin/env bash
# Builds the libFuzzer target (preset fuzz: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), checks that the seed corpus is what its
# generator writes, runs every seed and every saved regression input once,
# then fuzzes for a bounded time. Any crash, leak, sanitizer report, hang,
# oversized allocation or stray file fails the script.
#
# FUZZ_SECONDS sets the fuzzing time (default 120; 0 runs the regression
# inputs only). Findings land in build/fuzz/session/findings/; run the target
# on one to reproduce it, and keep it in fuzz/regressions/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/deps.sh
arkiv_install_packages "${arkiv_build_packages[@]}" "${arkiv_fuzz_packages[@]}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
target=$root/build/fuzz/fuzz/arkiv_fuzz

session=$root/build/fuzz/session
rm -rf "$session"
mkdir -p "$session/corpus" "$session/findings" "$session/cwd" "$session/seeds"
# The target writes a few files for every input: a memory file system makes
# that several times faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/arkiv-fuzz.XXXXXX)
else
  scratch=$(mktemp -d "$session/tmp.XXXXXX")
fi
trap 'rm -rf "$scratch"' EXIT

"$root/build/fuzz/fuzz/arkiv_fuzz_corpus" "$session/seeds"
if ! diff -r "$root/fuzz/corpus" "$session/seeds"; then
  echo "fuzz/corpus is not what fuzz/make_corpus.cpp writes; regenerate it with" >&2
  echo "  rm -f fuzz/corpus/* && build/fuzz/fuzz/arkiv_fuzz_corpus fuzz/corpus" >&2
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Inputs stay small, so no allocation of the tool's may come near 64 MiB:
# one that does was sized by a number read from a file.
options=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -max_len=8192
         -dict="$root/fuzz/arkiv.dict" -artifact_prefix="$session/findings/")

# Every action is given paths inside the target's scratch directory, which it
# checks after each action; the working directory and the temporary
# directory must stay empty as well.
check_nothing_left() {
  local left
  left=$(find "$session/cwd" "$scratch" -mindepth 1 | head -n 5)
  if [ -n "$left" ]; then
    echo "fuzz: files left outside the scratch directory:" >&2
    echo "$left" >&2
    exit 1
  fi
}

shopt -s nullglob
inputs=("$root"/fuzz/corpus/* "$root"/fuzz/regressions/*)
echo "== fuzz: ${#inputs[@]} regression inputs"
(cd "$session/cwd" && TMPDIR=$scratch "$target" "${options[@]}" "${inputs[@]}") \
  >"$session/regression.log" 2>&1 || {
  tail -n 60 "$session/regression.log" >&2
  exit 1
}
check_nothing_left

regressions=()
[ -d "$root/fuzz/regressions" ] && regressions=("$root/fuzz/regressions")
seconds=${FUZZ_SECONDS:-120}
[ "$seconds" -gt 0 ] || exit 0
echo "== fuzz: ${seconds} s"
set +e
(cd "$session/cwd" && TMPDIR=$scratch "$target" "${options[@]}" -max_total_time="$seconds" \
  -print_final_stats=1 "$session/corpus" "$root/fuzz/corpus" "${regressions[@]}") \
  >"$session/fuzz.log" 2>&1
status=$?
set -e
if [ "$status" -ne 0 ]; then
  tail -n 80 "$session/fuzz.log" >&2
  echo "fuzz: FAILED; the input is in $session/findings/" >&2
  exit 1
fi
check_nothing_left

edges=$(sed -n 's/^INFO: Loaded [0-9]* modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' \
  "$session/fuzz.log" | head -n 1)
done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$session/fuzz.log" | tail -n 1)
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$session/fuzz.log")
echo "fuzz: $execs executions; ${done_line#*DONE   }; instrumented edges: $edges"
