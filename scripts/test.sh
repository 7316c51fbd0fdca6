#!/usr/bin/env bash
# Installs, starts the Firebird server on 127.0.0.1:3050, builds and runs
# every test. Exits with ctest's status.
#
#   --sanitize   also builds the suite with AddressSanitizer and
#                UndefinedBehaviorSanitizer into build-sanitize/ and runs it
#                there; any report from the tool's own code fails it.
#                Leaks inside the Firebird client and the font libraries are
#                suppressed (scripts/sanitize/lsan.supp).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh
bash scripts/start-firebird.sh
cmake --build build -j"$(nproc)"

# True when every report in the folder $1 is LeakSanitizer's tracer crash.
only_tracer_crashes() {
  ! cat "$1"/* | grep -v -E \
    '^(Tracer caught signal [0-9]+:|==[0-9]+==(LeakSanitizer has encountered a fatal error\.|HINT: ))' \
    | grep -q .
}

# True when each test that ctest last saw fail in the build folder $1 ran
# every one of its cases to a pass: it failed on its way out, not in a case.
failed_tests_passed_every_case() {
  local failed="$1/Testing/Temporary/LastTestsFailed.log" log="$1/Testing/Temporary/LastTest.log"
  [ -f "$failed" ] || return 0
  local name
  while IFS=: read -r _ name; do
    awk -v name="$name" '
      $0 == "\"" name "\" start time:" || index($0, "\"" name "\" start time:") == 1 { inside = 1 }
      inside && /^<end of output>/ { exit }
      inside { print }' "$log" >"$1/Testing/Temporary/one-output.log"
    grep -q '^\[  PASSED  \]' "$1/Testing/Temporary/one-output.log" || return 1
    ! grep -q '^\[  FAILED  \]' "$1/Testing/Temporary/one-output.log" || return 1
  done <"$failed"
}

status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=$?

if [ "$sanitize" -eq 1 ]; then
  flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENVIOYUX_SANITIZED=ON \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  cmake --build build-sanitize -j"$(nproc)"
  # halt_on_error: a report ends the test program with a failure. Reports
  # go to files as well as the test's output: the tool that the tests start
  # as a child process has its stderr read by the test, not shown, and a
  # report there must fail the run too.
  reports="$(pwd)/build-sanitize/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=0:log_path=$reports/asan"
  export LSAN_OPTIONS="suppressions=$(pwd)/scripts/sanitize/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
  san_status=0
  ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" || san_status=$?
  if compgen -G "$reports/*" >/dev/null && only_tracer_crashes "$reports" \
     && failed_tests_passed_every_case build-sanitize; then
    # LeakSanitizer's own thread-suspending tracer crashes, rarely, when a
    # thread of the libraries is ending as the process exits. That is no
    # finding, but the leak check of that program did not run: run the
    # programs that failed for it once more.
    echo "LeakSanitizer's tracer crashed at exit (its own fault, not a finding):" >&2
    cat "$reports"/* >&2
    rm -f "$reports"/*
    if [ "$san_status" -ne 0 ]; then
      echo "Running the tests it failed once more:" >&2
      san_status=0
      ctest --test-dir build-sanitize --output-on-failure --rerun-failed || san_status=$?
    fi
  fi
  [ "$san_status" -eq 0 ] || status=$san_status
  if compgen -G "$reports/*" >/dev/null; then
    echo "Sanitizer reports:" >&2
    cat "$reports"/* >&2
    [ "$status" -ne 0 ] || status=1
  fi
fi
exit "$status"
