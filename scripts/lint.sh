#!/usr/bin/env bash
# Static analysis: the layout of every C++ file against .clang-format, then,
# for the product code, clang-tidy with the checks in .clang-tidy and
# cppcheck. Both read the compile commands of the lint preset (src/ only,
# configured but not built), and then those of the windows preset, so that
# the Windows sources are checked too, as the cross compiler sees them. Any
# finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
arkiv_install_packages "${arkiv_build_packages[@]}" "${arkiv_lint_packages[@]}"

mapfile -t cxx_files < <(git ls-files -- '*.cpp' '*.h')
echo "== clang-format: ${#cxx_files[@]} files"
clang-format --dry-run -Werror "${cxx_files[@]}" || {
  echo "lint: clang-format would lay out the above differently (run clang-format -i on them)" >&2
  exit 1
}

jobs=$(nproc)

# clang-tidy and cppcheck over the compile commands of preset $1, whose
# system cppcheck knows as library $2; any further arguments go to
# clang-tidy.
check_preset() {
  local preset=$1 library=$2 db=build/$1
  shift 2
  cmake --preset "$preset" >/dev/null
  local sources
  mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\.cpp\)",\{0,1\}$/\1/p' "$db/compile_commands.json")
  [ ${#sources[@]} -gt 0 ] || { echo "lint: no sources in $db/compile_commands.json" >&2; exit 1; }

  echo "== clang-tidy ($preset): ${#sources[@]} files"
  if ! printf '%s\n' "${sources[@]}" |
    xargs -P "$jobs" -n 1 clang-tidy -p "$db" --quiet "$@" >"$db/clang-tidy.log" 2>&1; then
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$db/clang-tidy.log" >&2 || true
    echo "lint: clang-tidy found the above ($preset)" >&2
    exit 1
  fi

  echo "== cppcheck ($preset)"
  cppcheck --project="$db/compile_commands.json" --enable=warning,style,performance,portability \
    --library="$library" --inline-suppr --error-exitcode=1 --quiet -j "$jobs" \
    --template='{file}:{line}: {severity}: {message} [{id}]' || {
    echo "lint: cppcheck found the above ($preset)" >&2
    exit 1
  }
}

check_preset lint posix

# The Windows sources, as the cross compiler builds them: clang is told the
# target and given the cross compiler's C++ and system headers, which it
# does not find by itself.
arkiv_windows_tools "Windows lint" || { echo "lint: clean"; exit 0; }
winargs=(--extra-arg=--target=x86_64-w64-mingw32)
while read -r dir; do
  case "$dir" in */include | */include-fixed) ;; *) winargs+=("--extra-arg=-isystem$dir") ;; esac
done < <(x86_64-w64-mingw32-g++-posix -std=c++20 -E -x c++ - -v </dev/null 2>&1 |
  sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/p' | sed '1d;$d')
winargs+=(--extra-arg=-isystem/usr/x86_64-w64-mingw32/include)
check_preset windows windows "${winargs[@]}"
echo "lint: clean"
