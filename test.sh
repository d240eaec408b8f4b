#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a Release
# build (warnings are errors) and a build with AddressSanitizer and UBSan;
# then runs each fuzz target for a minute.
set -uo pipefail
cd "$(dirname "$0")"
. .ci/packages.sh

ensure_packages cmake g++ make libgtest-dev pkg-config ffmpeg mediainfo \
  mencoder gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps \
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav \
  qt6-base-dev libgl-dev xvfb xauth xdotool x11-utils clang libclang-rt-14-dev python3 \
  librsvg2-bin desktop-file-utils man-db groff-base dpkg-dev file || exit 1

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1
status=0

# build_and_test DIR [cmake options...]
build_and_test() {
  local dir=$1
  shift
  echo "=== $dir: configure and build"
  if ! cmake -S . -B "$dir" -DVEVIREVI_WERROR=ON "$@" ||
     ! cmake --build "$dir" -j"$jobs"; then
    echo "=== $dir: BUILD FAILED"
    return 1
  fi
  echo "=== $dir: tests"
  # A hanging test fails after 10 minutes instead of blocking the run.
  if ! (cd "$dir" && ctest --output-on-failure --timeout 600 -j"$jobs" </dev/null); then
    echo "=== $dir: TESTS FAILED"
    return 1
  fi
  echo "=== $dir: all tests passed"
}

# The include rules first, from the Release build; a break fails the run but
# the builds and their tests still run.
echo "=== include layers"
if ! cmake -S . -B build-ci -DVEVIREVI_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null ||
   ! cmake --build build-ci -j"$jobs" --target include-layers ||
   ! build-ci/tools/include-layers .; then
  echo "=== include layers: FAILED"
  status=1
fi

# The reader test of a 1.1 GB OpenDML file writes some 2.3 GB and takes
# minutes: in the Release run, where the machine has the cores and the disk.
free_kib=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }')
if [ "$jobs" -ge 4 ] && [ "${free_kib:-0}" -ge $((8 * 1024 * 1024)) ]; then export VEVIREVI_LARGE_FILES=1; fi
build_and_test build-ci -DCMAKE_BUILD_TYPE=Release || status=1
unset VEVIREVI_LARGE_FILES

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/.ci/lsan.supp \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build_and_test build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEVIREVI_SANITIZE=ON || status=1

# Each fuzz target for 60 s (clang's libFuzzer, with AddressSanitizer and
# UBSan): a crash, a leak, an input over 10 s or over 2 GiB fails the run.
echo "=== fuzz"
if fuzz/run.sh 60; then
  echo "=== fuzz: no findings"
else
  echo "=== fuzz: FAILED (inputs in build-fuzz/findings)"
  status=1
fi

if [ $status -eq 0 ]; then echo "=== ALL PASSED"; else echo "=== FAILURES (see above)"; fi
exit $status
