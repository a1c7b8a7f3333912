#!/usr/bin/env bash
# Builds arkiv and runs the whole test suite: the optimised build, then the
# build with AddressSanitizer and UndefinedBehaviorSanitizer, then arkiv.exe
# under wine (scripts/test-windows.sh).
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
bash scripts/test-windows.sh
