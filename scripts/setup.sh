#!/usr/bin/env bash
# Installs what the build, the tests and the demo need (Debian 12, as root)
# and builds into build/ (not with --no-build). Safe to run again: apt-get
# is only asked when a package is missing, and the build is incremental.
set -euo pipefail

build=1
if [ "${1:-}" = "--no-build" ]; then build=0; fi

cd "$(dirname "${BASH_SOURCE[0]}")/.."

packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev
  firebird-dev libfbclient2
  firebird3.0-server firebird3.0-server-core firebird3.0-utils
  libfreexl-dev
  libgtest-dev googletest
  xvfb xauth fonts-liberation
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: packages are missing and this is not root; install them or run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Non-interactive: the server package generates SYSDBA's password and
  # keeps it in /etc/firebird/3.0/SYSDBA.password.
  apt-get update
  # The server's postinst starts the daemon through invoke-rc.d and fails
  # the install when that fails, which it may without an init system.
  # policy-rc.d tells invoke-rc.d not to start anything during the install;
  # scripts/start-firebird.sh starts the server when it is wanted.
  policy_added=0
  if [ ! -e /usr/sbin/policy-rc.d ] && [ ! -d /run/systemd/system ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    policy_added=1
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  rc=0
  apt-get install -y "${missing[@]}" || rc=$?
  if [ "$policy_added" -eq 1 ]; then rm -f /usr/sbin/policy-rc.d; trap - EXIT; fi
  if [ "$rc" -ne 0 ]; then
    # A postinst that still tripped over the missing init system leaves the
    # package half-configured; finishing the configuration is enough.
    dpkg --configure -a || true
    for p in "${missing[@]}"; do
      if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        echo "setup: could not install $p" >&2
        exit 1
      fi
    done
  fi
fi

if [ "$build" -eq 1 ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$(nproc)"
fi
