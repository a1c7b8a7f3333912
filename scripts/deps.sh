# Installs the Debian packages the build and the tests need, when missing.
# Sourced by the other scripts; run as root on a fresh machine (as CI is),
# or install the listed packages yourself.

# Prints those of the given packages that are not installed.
arkiv_missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
  done
}

arkiv_install_packages() {
  local missing
  mapfile -t missing < <(arkiv_missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Please install: ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

arkiv_build_packages=(cmake ninja-build g++ make)
arkiv_test_packages=(googletest libgtest-dev libgmock-dev)
arkiv_fuzz_packages=(clang libclang-rt-14-dev)
arkiv_lint_packages=(clang-tidy cppcheck)
# Cross-building arkiv.exe and running it on Linux.
arkiv_windows_packages=(g++-mingw-w64-x86-64-posix wine64)
