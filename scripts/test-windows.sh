#!/usr/bin/env bash
# The Windows leg of the test suite: cross-builds arkiv.exe with mingw-w64
# and runs the command-line suites of the native test binary against it under
# wine. Installs the cross compiler and wine when they are missing and this
# runs as root. Otherwise the leg is skipped with a line saying so, except in
# CI (CI=true), which never skips it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

arkiv_windows_tools "Windows leg" || exit 0

started=$SECONDS
echo "== windows build, and the command-line tests under wine"
cmake --preset windows >/dev/null
cmake --build --preset windows
# The cases run from the native test binary of the optimised build.
cmake --preset release >/dev/null
cmake --build --preset release --target arkiv_tests

arkiv_wine_setup

exe="$PWD/build/windows/src/arkiv.exe"
# The first start sets the prefix up, which takes a few seconds.
"$arkiv_wine" "$exe" >/dev/null
# A case that fails is run once more before it counts: under wine a console
# Ctrl-C reaches arkiv.exe on a thread of wine's own, and on a loaded machine
# a run held in a FIFO read has now and then seen that read end first and
# finished its update before the event arrived (3 of about 10 runs of the
# whole leg, never in 10 runs of the case alone).
# ARKIV_FAULTY_EXE is the Windows build whose security descriptor calls
# fail on demand, for the cases that need a refusal Windows rarely gives.
ARKIV_TARGET=windows ARKIV_BINARY="$exe" ARKIV_LAUNCHER="$arkiv_wine" \
  ARKIV_FAULTY_EXE="$PWD/build/windows/arkiv_faulty.exe" \
  ctest --preset release --tests-regex '/CliTest\.|^Cli' --repeat until-pass:2
# Leave no wine server behind.
"$arkiv_wineserver" -w
echo "== Windows leg took $((SECONDS - started)) s"
