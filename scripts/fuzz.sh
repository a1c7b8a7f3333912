#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), checks that the seed corpora are what their
# generator writes, runs every seed and every saved regression input once,
# then fuzzes each target for a bounded time. Any crash, leak, sanitizer
# report, failed check, hang, oversized allocation or stray file fails the
# script.
#
#   scripts/fuzz.sh [SECONDS [JOBS [TARGET...]]]
#
# SECONDS: fuzzing time per target (default 45; 0 runs the seeds and the
# regression inputs only). JOBS: fuzzing processes per target, which share
# its corpus (default 1). TARGET: any of commands (every action on real
# files), filemap (the file map reader and the listings), diff (the
# classification of changes), fileid (the ID text conversion), listfile
# (the list file parser) and patch (the patch reader); default all. For
# each target the script prints the executions, the executions a second of
# one process, and the coverage of the corpus reached (libFuzzer's cov: instrumented edges, ft: features).
#
# Findings land in build/fuzz/session/<target>/findings/; run the target on
# one to reproduce it, and keep it in fuzz/regressions/<target>/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-45}
jobs=${2:-1}
shift $(($# < 2 ? $# : 2))
all_targets=(commands filemap diff fileid listfile patch)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

. scripts/deps.sh
arkiv_install_packages "${arkiv_build_packages[@]}" "${arkiv_fuzz_packages[@]}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bin=$root/build/fuzz/fuzz

# The binary of a target, and its options beyond the shared ones.
binary_of() {
  case $1 in
    commands) echo "$bin/arkiv_fuzz" ;;
    *) echo "$bin/arkiv_fuzz_$1" ;;
  esac
}
options_of() {
  case $1 in
    # A map, a pack, a second map and settings, split on the dictionary's
    # separator.
    commands | filemap) echo "-max_len=8192 -dict=$root/fuzz/arkiv.dict" ;;
    # 4 bytes a record: 1024 bytes are two maps of 256 records in all.
    diff) echo "-max_len=1024" ;;
    fileid) echo "-max_len=64" ;;
    listfile) echo "-max_len=1024" ;;
    patch) echo "-max_len=4096" ;;
    *)
      echo "fuzz: no target named $1 (known: ${all_targets[*]})" >&2
      exit 2
      ;;
  esac
}
for target in "${targets[@]}"; do options_of "$target" >/dev/null; done

# A target's directory is replaced when it runs; those of the others stay.
session=$root/build/fuzz/session
rm -rf "$session/cwd" "$session/seeds"
mkdir -p "$session/cwd" "$session/seeds"
# The commands target writes a few files for every input: a memory file
# system makes that several times faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/arkiv-fuzz.XXXXXX)
else
  scratch=$(mktemp -d "$session/tmp.XXXXXX")
fi
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

"$bin/arkiv_fuzz_corpus" "$session/seeds"
if ! diff -r "$root/fuzz/corpus" "$session/seeds"; then
  echo "fuzz/corpus is not what fuzz/make_corpus.cpp writes; regenerate it with" >&2
  echo "  rm -rf fuzz/corpus && build/fuzz/fuzz/arkiv_fuzz_corpus fuzz/corpus" >&2
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Inputs stay small, so no allocation of the tool's may come near 64 MiB:
# one that does was sized by a number read from a file.
shared=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64)

# Every action is given paths inside the commands target's scratch
# directory, which it checks after each action; the working directory and
# the temporary directory must stay empty as well.
check_nothing_left() {
  local left
  left=$(find "$session/cwd" "$scratch" -mindepth 1 | head -n 5)
  if [ -n "$left" ]; then
    echo "fuzz: files left outside the scratch directory:" >&2
    echo "$left" >&2
    exit 1
  fi
}

# Runs a target from the empty working directory; the output goes to $1.
run_target() {
  local log=$1
  shift
  (cd "$session/cwd" && TMPDIR=$scratch exec "$@") >"$log" 2>&1
}

shopt -s nullglob
summary=()
for target in "${targets[@]}"; do
  binary=$(binary_of "$target")
  read -r -a options <<<"$(options_of "$target")"
  dir=$session/$target
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/findings"
  options+=("${shared[@]}" -artifact_prefix="$dir/findings/")
  seeds=$root/fuzz/corpus/$target
  regressions=$root/fuzz/regressions/$target
  inputs=("$seeds"/* "$regressions"/*)

  echo "== fuzz $target: ${#inputs[@]} seed and regression inputs"
  run_target "$dir/regression.log" "$binary" "${options[@]}" "${inputs[@]}" || {
    tail -n 60 "$dir/regression.log" >&2
    exit 1
  }
  check_nothing_left
  [ "$seconds" -gt 0 ] || continue

  echo "== fuzz $target: ${seconds} s, ${jobs} job(s)"
  corpora=("$dir/corpus" "$seeds")
  [ -d "$regressions" ] && corpora+=("$regressions")
  pids=()
  for ((job = 1; job <= jobs; job++)); do
    run_target "$dir/fuzz-$job.log" "$binary" "${options[@]}" -max_total_time="$seconds" \
      -print_final_stats=1 "${corpora[@]}" &
    pids+=($!)
  done
  failed=0
  for ((job = 1; job <= jobs; job++)); do
    wait "${pids[job - 1]}" || failed=$job
  done
  pids=()
  if [ "$failed" -ne 0 ]; then
    tail -n 80 "$dir/fuzz-$failed.log" >&2
    echo "fuzz: $target FAILED; the input is in $dir/findings/" >&2
    exit 1
  fi
  check_nothing_left

  execs=$(cat "$dir"/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
    awk '{ n += $1 } END { print n + 0 }')
  rate=$(cat "$dir"/fuzz-*.log | sed -n 's/^stat::average_exec_per_sec: *//p' |
    awk '{ n += $1; k++ } END { printf "%d", k ? n / k : 0 }')
  # The coverage of everything the jobs found, measured in one pass.
  run_target "$dir/coverage.log" "$binary" "${options[@]}" -runs=0 "${corpora[@]}" || {
    tail -n 60 "$dir/coverage.log" >&2
    exit 1
  }
  check_nothing_left
  coverage=$(grep -E '^#[0-9]+[[:space:]]+INITED' "$dir/coverage.log" | tail -n 1 |
    sed 's/.*INITED *\(cov: [0-9]* ft: [0-9]*\) corp: \([0-9]*\).*/\1 corpus: \2/')
  line="$target: $execs executions, $rate a second a job; $coverage"
  echo "fuzz: $line"
  summary+=("$line")
done

if [ ${#summary[@]} -gt 0 ]; then
  printf '%s\n' "== fuzz: ${seconds} s a target, ${jobs} job(s) each" "${summary[@]}" |
    tee "$session/summary.txt"
fi
