#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the normal build, the Debian packages
# (built, checked with lintian, installed on this machine, used by real users, reinstalled and
# purged; as root only), the AddressSanitizer + UndefinedBehaviorSanitizer build, the core's unit
# tests under ThreadSanitizer (clang, whose -Wthread-safety checks the lock annotations as it
# builds), and a short run of every fuzz target (clang, ASan + UBSan).
#   bash scripts/test.sh [--no-install] [--tsan] [--no-tsan] [--no-package] [--no-fuzz]
#                        [--fuzz-seconds N]
#     --no-install    skip the package step
#     --tsan          also build everything under ThreadSanitizer and run every test there
#     --no-tsan       skip the ThreadSanitizer step
#     --no-package    skip the Debian packages
#     --no-fuzz       skip the fuzz targets
#     --fuzz-seconds  how long each fuzz target runs (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."

install=1
package=1
fuzz=1
tsan_core=1
fuzz_seconds=15
presets=(default asan)
while [ $# -gt 0 ]; do
  case "$1" in
    --no-install) install=0 ;;
    --tsan) presets+=(tsan); tsan_core=0 ;;
    --no-tsan) tsan_core=0 ;;
    --no-package) package=0 ;;
    --no-fuzz) fuzz=0 ;;
    --fuzz-seconds) fuzz_seconds=$2; shift ;;
    *) echo "usage: $0 [--no-install] [--tsan] [--no-tsan] [--no-package] [--no-fuzz]" \
            "[--fuzz-seconds N]" >&2
       exit 2 ;;
  esac
  shift
done

if [ "$install" -eq 1 ]; then
  bash scripts/install-deps.sh
fi

for preset in "${presets[@]}"; do
  echo "=== $preset build ($(date +%T))"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
  if [ "$preset" = default ] && [ "$package" -eq 1 ]; then
    if [ "$(id -u)" -eq 0 ]; then
      echo "=== Debian packages ($(date +%T))"
      bash scripts/package.sh --no-install
      bash tests/package_test.sh build/packages build/tools/agent-sim/agent-sim-pipe-send
    else
      echo "=== Debian packages: skipped (installing them on this machine needs root)"
    fi
  fi
done

if [ "$tsan_core" -eq 1 ]; then
  # The main thread, the pipe thread, the survey threads and the store's users, without a
  # display: the core's unit tests (the survey flow with its scripted user among them). The
  # program and the windows' module are built too, so that -Wthread-safety sees all the code.
  echo "=== ThreadSanitizer: the core's unit tests ($(date +%T))"
  cmake --preset tsan
  cmake --build --preset tsan --target quorell_core_tests quorell quorell-ui
  # GLib's own locks are invisible to the sanitizer: see tests/tsan.supp.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    build-tsan/tests/quorell_core_tests
fi

if [ "$fuzz" -eq 1 ]; then
  echo "=== fuzz targets, ${fuzz_seconds}s each ($(date +%T))"
  cmake --preset fuzz
  cmake --build --preset fuzz
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  for target in build-fuzz/fuzz/*_fuzz; do
    name=$(basename "$target" _fuzz)
    mkdir -p "$work/$name"
    # New inputs go to the scratch folder; the committed corpus only seeds the run.
    "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 \
      "$work/$name" "fuzz/corpus/$name" 2>"$work/$name.log" || {
      tail -n 40 "$work/$name.log"
      echo "fuzz target $name failed"
      exit 1
    }
    echo "fuzz target $name: $(grep -o 'Done [0-9]* runs' "$work/$name.log"), no failure"
  done
fi
echo "=== all passed ($(date +%T))"
