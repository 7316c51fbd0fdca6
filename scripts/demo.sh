#!/usr/bin/env bash
# Builds the tool and shows one unattended run on a demo site in demo/:
# a general database, a source company ORI with pending events, a
# destination company DST, an installation directory and a registry file.
# Everything runs on Firebird's embedded engine: no server is needed.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo="$(pwd)"

bash scripts/setup.sh --no-build

# Only the program: the demo does not wait for the tests to compile.
# ENVIOYUX_BUILD_DIR lets a second tree build elsewhere than build/.
build="${ENVIOYUX_BUILD_DIR:-build}"
build_ok=1
{ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$build" --target envioyux -j"$(nproc)"; } || build_ok=0

demo="$repo/demo"
# RPCO_SERVIDOR holds at most 60 characters, and the path goes into SQL
# text as a literal.
if [ "${#demo}" -gt 60 ] || [[ "$demo" == *"'"* ]] || [[ "$demo" == *"|"* ]]; then
  echo "demo: the demo folder path '$demo' must be at most 60 characters, without ' or |" >&2
  exit 1
fi

rm -rf "$demo"
mkdir -p "$demo/datos/ORI" "$demo/datos/DST" "$demo/install"

# The ERP's databases keep 8-bit text: the UTF-8 scripts go in as
# Windows-1252. isql reads them from a file (it drops bytes above 127 on
# stdin).
make_db() { # database, demo data, schema fixtures...
  local db="$1" data="$2" fixture script
  shift 2
  script="$(mktemp "$demo/script-XXXXXX.sql")"
  {
    printf "SET SQL DIALECT 3;\nCREATE DATABASE '%s' USER 'SYSDBA' DEFAULT CHARACTER SET NONE;\n" "$db"
    for fixture in "$@"; do
      iconv -f UTF-8 -t WINDOWS-1252 "tests/fixtures/$fixture.sql"
    done
    sed "s|@DEMO@|$demo|g" "scripts/demo/$data.sql" | iconv -f UTF-8 -t WINDOWS-1252
    printf "COMMIT;\n"
  } > "$script"
  if ! isql-fb -q -b -i "$script"; then
    echo "demo: creating $db failed" >&2
    exit 1
  fi
  rm -f "$script"
}

make_db "$demo/datos/general.fdb" general general
make_db "$demo/datos/ORI/korvel.fdb" origen company facturas
make_db "$demo/datos/DST/korvel.fdb" destino destination facturas

printf '%s\r\n' "$demo" > "$demo/install/SERVIDORES.cfg"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n"Directorio"="%s"\r\n\r\n' \
  "$(printf '%s' "$demo/install" | sed 's/\\/\\\\/g; s/"/\\"/g')" > "$demo/registry.reg"

echo
echo "demo: site ready in $demo"
echo "  datos/general.fdb  companies ORI, DST, SUR"
echo "  datos/ORI/korvel.fdb  source company with 8 events (7 pending)"
echo "  datos/DST/korvel.fdb  destination company"
echo "  install/SERVIDORES.cfg, registry.reg"

query() { # database, sql: isql's output in UTF-8
  local script
  script="$(mktemp "$demo/query-XXXXXX.sql")"
  printf '%s\n' "$2" > "$script"
  isql-fb -q -user SYSDBA -i "$script" "$1" 2>&1 | iconv -f WINDOWS-1252 -t UTF-8
  rm -f "$script"
}

show_log() {
  local file="$demo/install/$1"
  if [ -f "$file" ]; then
    echo "--- $1"
    iconv -f WINDOWS-1252 -t UTF-8 "$file" | tr -d '\r'
  else
    echo "--- $1: not written"
  fi
}

if [ "$build_ok" -ne 1 ] || [ ! -x "$build/envioyux" ]; then
  echo
  echo "demo: $build/envioyux could not be built, so the run is skipped." >&2
  echo "demo: the site above is ready; run the tool on it by hand once it builds:" >&2
  echo "  ENVIOYUX_REGISTRY=$demo/registry.reg $build/envioyux $demo SYSDBA masterkey ORI" >&2
  exit 1
fi

if [ -z "${DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi

echo
echo "demo: running envioyux $demo SYSDBA masterkey ORI"
ENVIOYUX_REGISTRY="$demo/registry.reg" "$build/envioyux" "$demo" SYSDBA masterkey ORI \
  > "$demo/envioyux.out" 2>&1 &
pid=$!

# The run writes one ENVIO.TXT line per event; it is over once the file
# stops growing. The tool itself keeps running (it repeats on its timer).
envio="$demo/install/ENVIO.TXT"
last_size=-1
stable=0
seen=0
for _ in $(seq 1 40); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
  if [ -f "$envio" ]; then
    size="$(stat -c %s "$envio")"
    seen=$((seen + 1))
    if [ "$size" -eq "$last_size" ]; then stable=$((stable + 1)); else stable=0; fi
    last_size="$size"
    if [ "$stable" -ge 4 ] || [ "$seen" -ge 6 ]; then break; fi
  fi
done
# Give the last event its stamp.
sleep 1

if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "demo: envioyux did not close on SIGTERM; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
fi
status=0
wait "$pid" || status=$?
echo "demo: envioyux ended with status $status"
if [ -s "$demo/envioyux.out" ]; then
  echo "--- its output"
  cat "$demo/envioyux.out"
fi

echo
echo "=== Events of ORI (RPEV_FECREP/RPEV_HORAREP: when sent; empty: pending)"
query "$demo/datos/ORI/korvel.fdb" "
select RPEV_ID, RPEV_COMPANIA as CIA, RPEV_TIPO, RPEV_PREF, RPEV_NUMERO, RPEV_OPER as OP,
       RPEV_FECREP, RPEV_HORAREP,
       cast(substring(coalesce(RPEV_ERROR, '') from 1 for 70) as varchar(70)) as RPEV_ERROR
from replica_eventos order by RPEV_ID;"

echo "=== Invoices at DST"
query "$demo/datos/DST/korvel.fdb" "
select PREF_PRE, FACT_NUMERO, FACT_FECHA, FACT_CLIENTE, FACT_SUBTOTAL, FACT_ITEMS,
       cast(substring(FACT_NOTAS from 1 for 50) as varchar(50)) as NOTAS
from FACTURAS_YUX order by PREF_PRE, FACT_NUMERO;"

echo "=== Logs in $demo/install"
show_log ENVIO.TXT
show_log errorenvio.txt
show_log ERRORES.TXT
