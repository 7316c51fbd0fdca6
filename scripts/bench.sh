#!/usr/bin/env bash
# Benchmark of the transfer and of the event list, on the Firebird server.
#
#   bash scripts/bench.sh [EVENTS] [RUNS]        (defaults 10000 and 3)
#
# Transfer: builds a site of EVENTS pending invoice events (80% new invoices,
# 15% changed ones already at the destination, 5% deletions) spread over
# destination companies of 100 events each, the tool's batch size, so that
# one run sends them all. Each round copies the site twice, runs the tool's
# command-line start on one copy until every event is stamped (polling the
# log, then the source database; then SIGTERM) and the bare-client baseline
# (envioyux-baseline) on the other, and checks that every event is stamped
# without error and that the destinations of both copies hold the same rows.
# Prints wall and CPU seconds per round, min/median/max and the ratios.
#
# Event list: BENCH_LIST_ROWS (100000) pending events; envioyux-listbench
# reads a batch of EVENTS of them as the transfer does, then opens the
# pending list over its grid, sorts it by a title and copies it all, with
# time and peak memory against the raw data size.
#
# BENCH_FORCED_WRITES=1 keeps the databases' forced writes on (each commit
# then waits for the disk); BENCH_PART=transfer|list|all (all);
# ENVIOYUX_KEEP_TMP=1 keeps the sites;
# BENCH_BIN, see below.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo="$(pwd)"
events="${1:-10000}"
runs="${2:-3}"
list_rows="${BENCH_LIST_ROWS:-100000}"
part="${BENCH_PART:-all}"
host="${ENVIOYUX_TEST_HOST:-127.0.0.1}"
user="${ENVIOYUX_TEST_USER:-ENVIOYUX_TEST}"
pass="${ENVIOYUX_TEST_PASSWORD:-envio2026}"
build="${ENVIOYUX_BUILD_DIR:-build}"
per_company=100

if [ "$events" -gt 100000 ]; then
  echo "bench: at most 100000 events (company codes have three characters)" >&2
  exit 2
fi

# BENCH_BIN: a folder with the three programs already built (to compare
# builds); otherwise they are built in $build.
bin="${BENCH_BIN:-$build}"
if [ -z "${BENCH_BIN:-}" ]; then
  cmake --build "$build" --target envioyux envioyux-baseline envioyux-listbench -j"$(nproc)" >/dev/null
fi

work="$(mktemp -d /tmp/envioyux-bench-XXXXXX)"
chmod 777 "$work"
if [ -z "${ENVIOYUX_KEEP_TMP:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
# An open pipe that nothing ever writes to: reads from it time out (pause).
mkfifo "$work/pause"
exec {pause_fd}<>"$work/pause"

isql_file() { # script file, [database]
  isql-fb -q -b -user "$user" -password "$pass" -i "$1" ${2:+"$2"} >"$work/isql.out" 2>&1 || {
    echo "bench: isql failed on $1:" >&2
    tail -20 "$work/isql.out" >&2
    exit 1
  }
}

# New database from fixtures (UTF-8 text stored as Windows-1252) and extra SQL
# read from stdin.
create_db() { # path, fixtures...
  local path="$1" script="$work/create-$$.sql"
  shift
  mkdir -p "$(dirname "$path")"
  chmod 777 "$(dirname "$path")"
  {
    printf "SET SQL DIALECT 3;\nCREATE DATABASE '%s:%s' USER '%s' PASSWORD '%s' DEFAULT CHARACTER SET NONE;\n" \
      "$host" "$path" "$user" "$pass"
    for f in "$@"; do iconv -f UTF-8 -t WINDOWS-1252 "tests/fixtures/$f.sql"; done
    cat
    printf "COMMIT;\n"
  } >"$script"
  isql_file "$script"
  rm -f "$script"
  # Commits do not wait for the disk unless asked: the figures are then the
  # programs' and the server's work, not the disk's flush time.
  if [ -z "${BENCH_FORCED_WRITES:-}" ]; then
    gfix -user "$user" -password "$pass" -write async "$host:$path"
  fi
}

company_code() { printf '%03d' "$1"; }
companies=$(((events + per_company - 1) / per_company))

# Invoice i: prefix FV, number i; the event i names it. Events with i % 20
# of 0 delete, of 1 to 3 change an invoice already at the destination.
invoice_rows() { # first, last, version (src|old)
  awk -v a="$1" -v b="$2" -v v="$3" 'BEGIN {
    for (i = a; i <= b; i++) {
      if (v == "src" && i % 20 == 0) continue
      if (v == "old" && i % 20 > 3) continue
      cli = (v == "src") ? sprintf("CLIENTE %d DE PRUEBA S.A.S.", i) : sprintf("ANTERIOR %d", i)
      notas = (i % 10 == 0) ? sprintf("%s", "'"'"'Entregar en bodega principal, horario de 8 a 12.'"'"'") : "NULL"
      printf "INSERT INTO FACTURAS_YUX VALUES ('"'"'FV'"'"', '"'"'%06d'"'"', '"'"'2024-03-01'"'"', '"'"'%s'"'"', '"'"'C%09d'"'"', %.2f, %.4f, 0.19, %d, '"'"'2024-03-01 10:00:00'"'"', '"'"'10:00:00'"'"', %s);\n",
        i, cli, i, i * (v == "src" ? 1.37 : 1.11), i * 0.26031, i % 50 + 1, notas
    }
  }'
}

event_rows() { # count, per company (0: all of company 001)
  awk -v n="$1" -v per="$2" 'BEGIN {
    for (i = 1; i <= n; i++) {
      cia = per > 0 ? sprintf("%03d", int((i - 1) / per)) : "001"
      op = (i % 20 == 0) ? "D" : ((i % 20 <= 3) ? "M" : "I")
      printf "INSERT INTO replica_eventos (RPEV_ID, RPEV_COMPANIA, RPEV_TIPO, RPEV_IDDOC, RPEV_PREF, RPEV_NUMERO, RPEV_CODIGO, RPEV_FECREG, RPEV_HORAREG, RPEV_OPER, RPEV_PREFDEST, RPEV_PTVT) VALUES (%d, '"'"'%s'"'"', 236, %d, '"'"'FV'"'"', '"'"'%06d'"'"', '"'"'CLI%05d'"'"', '"'"'2024-03-01'"'"', '"'"'%02d:%02d:%02d'"'"', '"'"'%s'"'"', '"'"'FV'"'"', 1);\n",
        i, cia, i, i, i % 100000, int(i / 3600) % 24, int(i / 60) % 60, i % 60, op
    }
  }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
stats() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "min %.2f  median %.2f  max %.2f", v[1], m, v[NR] }'; }

count() { # database, where clause: number of events
  printf 'set heading off;\nselect count(*) from replica_eventos where %s;\n' "$2" >"$work/count.sql"
  isql-fb -q -user "$user" -password "$pass" -i "$work/count.sql" "$host:$1" 2>/dev/null | tr -dc '0-9'
}

# Every destination's invoices as text, in key order.
dump_destinations() { # site root
  local script="$work/dump.sql" k
  : >"$script"
  for ((k = 0; k < companies; k++)); do
    printf "CONNECT '%s:%s/datos/%s/korvel.fdb' USER '%s' PASSWORD '%s';\n" "$host" "$1" "$(company_code "$k")" "$user" "$pass"
    printf "select PREF_PRE, FACT_NUMERO, FACT_FECHA, FACT_CLIENTE, FACT_CODCLI, FACT_SUBTOTAL, FACT_IVA, FACT_TASA, FACT_ITEMS, FACT_REGISTRO, FACT_HORA, cast(FACT_NOTAS as varchar(200)) from FACTURAS_YUX order by PREF_PRE, FACT_NUMERO;\n"
  done >>"$script"
  isql-fb -q -i "$script" 2>&1
}

# CPU seconds (user and system) process PID has used so far.
process_cpu() { # pid
  awk -v t="$(getconf CLK_TCK)" '{ print ($14 + $15) / t }' "/proc/$1/stat"
}

# CPU seconds the Firebird server has used so far.
server_cpu() { process_cpu "$(pgrep -o -x firebird)"; }

# Pause of $1 seconds inside the shell: no process is started for it.
pause() { read -r -t "$1" -u "$pause_fd" || true; }

# Waits until the file holds COUNT whole lines or process PID ends. The
# watching starts no process while it waits: a loop that started a sleep
# and a line count every 50 ms slowed the tool and the server it measured
# (at 10 000 events, a median of 26.3 s against 20.1 s, with 1 s more CPU
# in the tool and 3.6 s more in the server), and only while the tool ran.
wait_for_log_lines() { # file, count, pid
  local file="$1" want="$2" pid="$3" lines=0 fd _
  while [ ! -e "$file" ]; do
    kill -0 "$pid" 2>/dev/null || return 0
    pause 0.05
  done
  exec {fd}<"$file"
  while :; do
    # A line that is still being written fails the read and is counted
    # once it is whole.
    while read -r -u "$fd" _; do lines=$((lines + 1)); done
    [ "$lines" -ge "$want" ] && break
    kill -0 "$pid" 2>/dev/null || break
    pause 0.05
  done
  exec {fd}<&-
}

run_tool() { # round
  local r="$1" root start end pid pending cpu server
  root="$work/tool$r"
  server=$(server_cpu)
  start=$(date +%s.%N)
  ENVIOYUX_REGISTRY="$root/registry.reg" QT_QPA_PLATFORM=offscreen \
    "$bin/envioyux" "$host:$root" "$user" "$pass" ORI >"$root/out.txt" 2>&1 &
  pid=$!
  # The tool logs a line as it starts each event: until all of them are
  # in the log, only the file is watched, so that the watching does not
  # load the server under measure; then the stamps are counted.
  wait_for_log_lines "$root/install/ENVIO.TXT" "$events" "$pid"
  while :; do
    pending=$(count "$root/datos/ORI/korvel.fdb" "rpev_fecrep is null")
    [ "$pending" = 0 ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "bench: envioyux ended with $pending events pending" >&2
      cat "$root/out.txt" >&2
      exit 1
    fi
    sleep 0.05
  done
  end=$(date +%s.%N)
  echo "$(server_cpu) - $server" | bc >>"$work/tool.server"
  cpu=$(process_cpu "$pid")
  kill -TERM "$pid"
  wait "$pid" || true
  echo "$end - $start" | bc >>"$work/tool.wall"
  echo "$cpu" >>"$work/tool.cpu"
}

run_base() { # round
  local r="$1" root start end server
  root="$work/base$r"
  server=$(server_cpu)
  start=$(date +%s.%N)
  "$bin/envioyux-baseline" "$host:$root" "$user" "$pass" ORI 2>"$root/out.txt"
  end=$(date +%s.%N)
  echo "$(server_cpu) - $server" | bc >>"$work/base.server"
  echo "$end - $start" | bc >>"$work/base.wall"
  awk '/^cpu/ { print $2 }' "$root/out.txt" >>"$work/base.cpu"
}

transfer() {
  echo "== transfer: $events events, $companies destination companies, $runs rounds"
  local tpl="$work/template" k
  create_db "$tpl/datos/general.fdb" general </dev/null
  {
    cat <<EOF
CREATE INDEX IX_FACTURAS_YUX_KEY ON FACTURAS_YUX (PREF_PRE, FACT_NUMERO);
CREATE INDEX IX_REPLICA_EVENTOS_CIA ON replica_eventos (RPEV_COMPANIA);
COMMIT;
INSERT INTO configuracion (CONF_MODULO, CONF_CATEGORIA, CONF_PROPIEDAD, CONF_VALOR) VALUES ('INVENTARIO', 'ARTICULOS', 'NOMBRE DE USUARIO PARA REPLICACION DE ARTICULOS', '$user');
INSERT INTO configuracion (CONF_MODULO, CONF_CATEGORIA, CONF_PROPIEDAD, CONF_VALOR) VALUES ('INVENTARIO', 'ARTICULOS', 'CLAVE DE USUARIO PARA REPLICACION DE ARTICULOS', '$pass');
EOF
    for ((k = 0; k < companies; k++)); do
      printf "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCP_NOMBRE, RPCO_SERVIDOR, RPCO_ACTIVA) VALUES ('%s', 'Destino %s', 'X', 'S');\n" "$(company_code "$k")" "$k"
    done
    event_rows "$events" "$per_company"
    invoice_rows 1 "$events" src
  } | create_db "$tpl/datos/ORI/korvel.fdb" company facturas
  {
    echo "CREATE INDEX IX_FACTURAS_YUX_KEY ON FACTURAS_YUX (PREF_PRE, FACT_NUMERO);"
    echo "COMMIT;"
    invoice_rows 1 "$events" old
  } | create_db "$tpl/datos/DST/korvel.fdb" destination facturas

  local r kind root pending
  : >"$work/tool.wall"; : >"$work/tool.cpu"; : >"$work/base.wall"; : >"$work/base.cpu"
  : >"$work/tool.server"; : >"$work/base.server"
  for ((r = 1; r <= runs; r++)); do
    for kind in tool base; do
      root="$work/$kind$r"
      mkdir -p "$root/datos/ORI" "$root/install"
      chmod -R 777 "$root"
      cp "$tpl/datos/general.fdb" "$root/datos/"
      cp "$tpl/datos/ORI/korvel.fdb" "$root/datos/ORI/"
      for ((k = 0; k < companies; k++)); do
        mkdir -p "$root/datos/$(company_code "$k")"
        cp "$tpl/datos/DST/korvel.fdb" "$root/datos/$(company_code "$k")/"
      done
      chmod -R a+rwX "$root"
      printf "UPDATE REPLICA_COMPANIA SET RPCO_SERVIDOR = '%s:%s';\nCOMMIT;\n" "$host" "$root" >"$work/server.sql"
      isql_file "$work/server.sql" "$host:$root/datos/ORI/korvel.fdb"
      printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n"Directorio"="%s"\r\n' \
        "$root/install" >"$root/registry.reg"
    done
    sync

    # The two programs take turns at going first, so that neither always
    # meets the server and the disk just after the copies.
    if ((r % 2)); then run_tool "$r"; run_base "$r"; else run_base "$r"; run_tool "$r"; fi

    for kind in tool base; do
      pending=$(count "$work/$kind$r/datos/ORI/korvel.fdb" "rpev_fecrep is null or rpev_error is not null")
      if [ "$pending" != 0 ]; then
        echo "bench: $kind round $r left $pending events pending or with an error" >&2
        exit 1
      fi
    done
    dump_destinations "$work/tool$r" >"$work/tool$r.dump"
    dump_destinations "$work/base$r" >"$work/base$r.dump"
    if ! cmp -s "$work/tool$r.dump" "$work/base$r.dump"; then
      echo "bench: round $r: the destinations differ between the tool and the baseline" >&2
      diff "$work/tool$r.dump" "$work/base$r.dump" | head -20 >&2 || true
      exit 1
    fi
    printf 'round %d: tool %.2f s wall %.2f s cpu (server %.2f s)   baseline %.2f s wall %.2f s cpu (server %.2f s)   destinations identical\n' "$r" \
      "$(tail -1 "$work/tool.wall")" "$(tail -1 "$work/tool.cpu")" "$(tail -1 "$work/tool.server")" \
      "$(tail -1 "$work/base.wall")" "$(tail -1 "$work/base.cpu")" "$(tail -1 "$work/base.server")"
    if [ -z "${ENVIOYUX_KEEP_TMP:-}" ]; then rm -rf "$work/tool$r" "$work/base$r"; fi
  done
  echo "tool     wall: $(stats <"$work/tool.wall")   cpu: $(stats <"$work/tool.cpu")"
  echo "baseline wall: $(stats <"$work/base.wall")   cpu: $(stats <"$work/base.cpu")"
  local tw bw tc bc
  tw=$(median <"$work/tool.wall"); bw=$(median <"$work/base.wall")
  tc=$(median <"$work/tool.cpu"); bc=$(median <"$work/base.cpu")
  awk -v tw="$tw" -v bw="$bw" -v tc="$tc" -v bc="$bc" -v n="$events" 'BEGIN {
    printf "ratio (medians): wall %.2fx  cpu %.2fx   tool %.2f ms/event\n", tw / bw, tc / bc, tw * 1000 / n }'
}

list() {
  echo "== event list: $list_rows pending events; batch of $events"
  event_rows "$list_rows" 0 | create_db "$work/list/datos/ORI/korvel.fdb" company
  QT_QPA_PLATFORM=offscreen "$bin/envioyux-listbench" "$host:$work/list/datos/ORI/korvel.fdb" "$user" "$pass" "$events"
}

case "$part" in
  transfer) transfer ;;
  list) list ;;
  *) transfer; list ;;
esac
