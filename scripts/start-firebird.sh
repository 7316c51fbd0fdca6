#!/usr/bin/env bash
# Starts the Firebird 3 SuperServer on 127.0.0.1:3050 when it is not running
# (the machine may have no init system), waits until it answers, and creates
# or updates the user that the tests sign in with. Safe to run again.
#
#   ENVIOYUX_TEST_USER      (default ENVIOYUX_TEST)
#   ENVIOYUX_TEST_PASSWORD  (default envio2026)
set -euo pipefail

user="${ENVIOYUX_TEST_USER:-ENVIOYUX_TEST}"
password="${ENVIOYUX_TEST_PASSWORD:-envio2026}"
host=127.0.0.1
port=3050
password_file=/etc/firebird/3.0/SYSDBA.password

port_open() {
  (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null
}

if ! port_open; then
  if [ -x /etc/init.d/firebird3.0 ]; then
    /etc/init.d/firebird3.0 start || true
  fi
  if ! port_open && ! pidof fbguard >/dev/null 2>&1; then
    # The init script gave up (or is missing): start the guardian the way it
    # does, as the server's own user.
    mkdir -p /var/run/firebird3.0
    chown firebird:firebird /var/run/firebird3.0
    chmod 0770 /var/run/firebird3.0
    rm -f /var/run/firebird3.0/firebird.pid
    start-stop-daemon --start --quiet --chuid firebird \
      --pidfile /var/run/firebird3.0/firebird.pid --exec /usr/sbin/fbguard -- \
      -daemon -forever -pidfile /var/run/firebird3.0/firebird.pid || true
  fi
  for _ in $(seq 1 100); do
    port_open && break
    sleep 0.2
  done
  if ! port_open; then
    echo "start-firebird: the server does not answer on $host:$port" >&2
    tail -n 20 /var/log/firebird/firebird3.0.log 2>/dev/null >&2 || true
    exit 1
  fi
fi
echo "start-firebird: server answers on $host:$port"

if [ ! -r "$password_file" ]; then
  echo "start-firebird: cannot read $password_file (run as root)" >&2
  exit 1
fi
# The file sets ISC_USER and ISC_PASSWORD in shell syntax.
sysdba_password="$(. "$password_file"; printf '%s' "${ISC_PASSWORD:-}")"
if [ -z "$sysdba_password" ]; then
  echo "start-firebird: no SYSDBA password in $password_file" >&2
  exit 1
fi

sql_quote() { printf "'%s'" "${1//\'/\'\'}"; }

# User management needs an attachment, and the security database refuses
# remote ones: a scratch database serves and is dropped at once. The global
# mapping to RDB$ADMIN lets the user create databases (tests create their
# own) without a grant in the security database.
scratch="$(mktemp -d /tmp/envioyux-fbsetup-XXXXXX)"
chmod 0777 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mapping="ENVIOYUX_TEST_ADMIN"
output="$(isql-fb -q -b 2>&1 <<SQL
SET SQL DIALECT 3;
CREATE DATABASE '$host:$scratch/setup.fdb' USER 'SYSDBA' PASSWORD $(sql_quote "$sysdba_password");
CREATE OR ALTER USER $user PASSWORD $(sql_quote "$password");
CREATE OR ALTER GLOBAL MAPPING $mapping USING PLUGIN SRP FROM USER $user TO ROLE RDB\$ADMIN;
COMMIT;
DROP DATABASE;
SQL
)" || { echo "start-firebird: creating the user failed:" >&2; echo "$output" >&2; exit 1; }

# Prove it: the user signs in and may create a database.
output="$(isql-fb -q -b 2>&1 <<SQL
CREATE DATABASE '$host:$scratch/check.fdb' USER $(sql_quote "$user") PASSWORD $(sql_quote "$password");
DROP DATABASE;
SQL
)" || { echo "start-firebird: the user $user cannot create databases:" >&2; echo "$output" >&2; exit 1; }
echo "start-firebird: user $user ready"
