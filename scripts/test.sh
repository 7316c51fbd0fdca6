#!/usr/bin/env bash
# Installs, starts the Firebird server on 127.0.0.1:3050, builds and runs
# every test. Exits with ctest's status.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
bash scripts/start-firebird.sh
cmake --build build -j"$(nproc)"

status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=$?
exit "$status"
