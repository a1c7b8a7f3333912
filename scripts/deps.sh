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

# libxxhash-dev: XXH3-128, the fingerprint of entry data (its header also
# goes into arkiv.exe, compiled in whole). libfuse3-dev (found through
# pkg-config) for mountArchive; fuse3 gives fusermount3, which unmounts its
# view; libzstd-dev compresses patches.
arkiv_build_packages=(cmake ninja-build g++ make libxxhash-dev pkg-config libfuse3-dev fuse3
  libzstd-dev)
# xfsprogs makes the XFS image on which the copy tests check block sharing;
# xxhash gives xxhsum, which the hash tests and the benchmark check against;
# strace shows the crash-state recorder which calls a run really makes;
# bash-completion loads the completion in its test as it does for users;
# acl and attr set the access lists and extended attributes that a rewrite
# must carry over to the new files.
arkiv_test_packages=(googletest libgtest-dev libgmock-dev xfsprogs xxhash strace bash-completion
  acl attr)
arkiv_fuzz_packages=(clang libclang-rt-14-dev)
# What the patch benchmark measures against: the delta tools a user would
# pick instead, and npm to fetch the real releases it patches between.
arkiv_bench_packages=(xdelta3 zstd npm)
arkiv_lint_packages=(clang-format clang-tidy cppcheck git)
# Building the packages and checking them: lintian for the Debian package,
# man for the manual page in it.
arkiv_package_packages=(dpkg-dev file man-db lintian)
# Cross-building arkiv.exe and running it on Linux.
arkiv_windows_packages=(g++-mingw-w64-x86-64-posix wine64)

# Makes the cross compiler and wine ready for the Windows step named by $1:
# installs them when missing and this runs as root. Returns 1, after a line
# saying that the step was skipped, when they are missing and cannot be
# installed, except in CI (CI=true), which never skips it and fails instead.
arkiv_windows_tools() {
  local missing
  mapfile -t missing < <(arkiv_missing_packages "${arkiv_windows_packages[@]}")
  if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" -ne 0 ] && [ "${CI:-}" != true ]; then
    echo "== $1 skipped: ${missing[*]} not installed (install them, or run as root, to test arkiv.exe under wine)"
    return 1
  fi
  # A failed installation ends the script: it is no reason to skip.
  arkiv_install_packages "${arkiv_windows_packages[@]}" || exit 1
  arkiv_mingw_libraries || exit 1
}

# Makes sure apt can fetch Debian's source packages. The machines' apt
# sources hold no source entries; the one added is a copy of the machine's
# own Debian entry with its type changed, so no address is written here.
arkiv_source_entry() {
  apt-cache showsrc libzstd 2>/dev/null | grep -q '^Version:' && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Please add a deb-src entry for Debian to the apt sources" >&2
    return 1
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/arkiv-deb-src.sources
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/arkiv-deb-src.list
  fi
  apt-get update -q
}

# The libraries arkiv.exe links, in build/mingw-deps (found through the
# toolchain file): Debian has no mingw build of libzstd, so it is built from
# Debian's own source package with the cross compiler, as a static library.
arkiv_mingw_libraries() {
  local prefix=$PWD/build/mingw-deps
  [ -f "$prefix/lib/libzstd.a" ] && [ -f "$prefix/include/zstd.h" ] && return 0
  arkiv_install_packages dpkg-dev || return 1
  arkiv_source_entry || return 1
  local work source version
  work=$(mktemp -d)
  # The source of the installed version; where the mirror lacks it (a
  # security update's, say), the newest that it holds.
  if ! (cd "$work" && apt-get source -q libzstd >/dev/null 2>&1); then
    for version in $(apt-cache showsrc libzstd | sed -n 's/^Version: //p' | sort -rV); do
      (cd "$work" && apt-get source -q "libzstd=$version" >/dev/null 2>&1) && break
    done
  fi
  source=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*' | head -n 1)
  if [ -z "$source" ]; then
    echo "Cannot fetch Debian's source package of libzstd" >&2
    rm -rf "$work"
    return 1
  fi
  echo "Building libzstd for Windows from $(basename "$source")"
  make -C "$source/lib" -j"$(nproc)" libzstd.a CC=x86_64-w64-mingw32-gcc-posix \
    AR=x86_64-w64-mingw32-ar >/dev/null 2>&1 || {
    echo "Cannot build libzstd with the cross compiler" >&2
    rm -rf "$work"
    return 1
  }
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$source/lib/libzstd.a" "$prefix/lib/"
  cp "$source/lib/zstd.h" "$source/lib/zstd_errors.h" "$prefix/include/"
  rm -rf "$work"
}

# Sets up wine to run arkiv.exe: arkiv_wine is the launcher, arkiv_wineserver
# its server; the prefix lives inside the build tree, quiet and without the
# installers a fresh prefix would offer. Wine turns Linux file names into
# Unicode by the locale's character set, which must therefore be UTF-8.
arkiv_wine_setup() {
  # Debian's wine64 package keeps its programs out of the PATH.
  arkiv_wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  arkiv_wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
  export WINEPREFIX="$PWD/build/windows/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export LC_ALL=C.UTF-8
}
