#!/usr/bin/env bash
# Builds arkiv and runs the whole test suite: the optimised build, then the
# build with AddressSanitizer and UndefinedBehaviorSanitizer, then the
# portable POSIX variants' unit tests, then arkiv.exe under wine
# (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
arkiv_install_packages "${arkiv_build_packages[@]}" "${arkiv_test_packages[@]}"
for preset in release debug; do
  echo "== $preset build and tests"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
# The POSIX-only variants of Linux's own code, built on Linux so that they
# cannot rot: the unit tests of the modules that have them.
echo "== portable POSIX variants: build and the unit tests of their modules"
cmake --preset portable >/dev/null
cmake --build --preset portable
ctest --preset portable
bash scripts/test-windows.sh
