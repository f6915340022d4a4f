#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster with the cloud schema, and the local cloud server over it.
#
#   run-local.sh db-start --dir DIR --port PORT [--fast] [--template] [--owner-pid PID]
#       makes (once) and starts a cluster in DIR/pg, socket in DIR/sock (private), no TCP
#       listener; only the invoking user may connect (peer authentication); as root the
#       cluster runs as the system user mirovat-pg (PG_RUN_USER), made when missing;
#       applies the schema; prints the connection string. --template copies a
#       cluster made once per schema version instead of running initdb (for tests). With
#       --owner-pid the cluster stops by itself when that process is gone.
#   run-local.sh db-stop --dir DIR
#   run-local.sh [--data DIR] [--pg-port PORT] [--port HTTP_PORT] [-- SERVER_OPTIONS...]
#       both, the server in the foreground; the cluster stops when the server ends.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
schema="$here/../schema"
pgbin="${PG_BIN:-/usr/lib/postgresql/15/bin}"

die() { echo "run-local.sh: $*" >&2; exit 1; }

# postgres refuses to run as root; then it runs as a system user of its own, made once, so
# that no other process shares the cluster's files. Either way only the user who runs this
# script may connect (peer authentication on the private socket, mapped to that user alone).
pg_user=""
owner_user="$(id -un)"
as_pg() { if [ -n "$pg_user" ]; then runuser -u "$pg_user" -- "$@"; else "$@"; fi; }
if [ "$(id -u)" -eq 0 ]; then
  pg_user="${PG_RUN_USER:-mirovat-pg}"
  [ "$pg_user" != "nobody" ] || die "the cluster needs a user of its own, not nobody"
  if ! getent passwd "$pg_user" >/dev/null; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      "$pg_user" 2>/dev/null || getent passwd "$pg_user" >/dev/null || die "cannot make user $pg_user"
  fi
fi

apply_schema() {
  local sock="$1" port="$2" f
  local files=()
  for f in "$schema"/local/0*.sql; do files+=("$f"); done
  for f in "$schema"/migrations/*.sql; do files+=("$f"); done
  for f in "$schema"/local/9*.sql; do files+=("$f"); done
  for f in "${files[@]}"; do
    "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$port" -U postgres -d mirovat \
      -c 'set client_min_messages = error' -f "$f" >/dev/null \
      || die "applying $(basename "$f") failed"
  done
}

db_start() {
  local dir="" port="" fast=0 owner="" template=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --dir) dir="$2"; shift 2 ;;
      --port) port="$2"; shift 2 ;;
      --fast) fast=1; shift ;;
      --template) template=1; shift ;;
      --owner-pid) owner="$2"; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ -n "$dir" ] && [ -n "$port" ] || die "db-start needs --dir and --port"
  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"
  local data="$dir/pg" sock="$dir/sock" log="$dir/pg.log"
  if [ -n "$pg_user" ]; then
    chmod 0711 "$dir"
    as_pg test -x "$dir" || die "$pg_user cannot reach $dir; choose a folder under /tmp"
  fi
  mkdir -p "$sock"
  chmod 0700 "$sock"
  touch "$log"
  chmod 0600 "$log"
  if [ -n "$pg_user" ]; then chown "$pg_user" "$sock" "$log"; fi

  if [ "$template" -eq 1 ] && [ ! -s "$data/PG_VERSION" ]; then
    local tpl
    tpl="$(ensure_template "$port")"
    cp -a "$tpl/pg" "$data"
    rm -f "$data/postmaster.pid"
  fi
  local fresh=0
  if [ ! -s "$data/PG_VERSION" ]; then
    fresh=1
    mkdir -p "$data"
    chmod 0700 "$data"
    if [ -n "$pg_user" ]; then chown "$pg_user" "$data"; fi
    local sync=()
    [ "$fast" -eq 1 ] && sync=(--no-sync)
    as_pg "$pgbin/initdb" -D "$data" -U postgres --auth-local=peer --auth-host=reject -E UTF8 \
      --locale=C.UTF-8 "${sync[@]}" >/dev/null || die "initdb failed"
    # The socket takes the invoking user only, as any of the roles the server and tests use.
    printf 'local all all peer map=mirovat\n' | as_pg tee "$data/pg_hba.conf" >/dev/null
    printf 'mirovat %s %s\n' "$owner_user" postgres "$owner_user" authenticator \
      "$owner_user" supabase_auth_admin | as_pg tee "$data/pg_ident.conf" >/dev/null
    # Only the private socket; nothing listens on TCP.
    cat >>"$data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_permissions = 0700
timezone = 'UTC'
max_connections = 50
EOF
    if [ "$fast" -eq 1 ]; then
      printf 'fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n' >>"$data/postgresql.conf"
    fi
  fi
  as_pg "$pgbin/pg_ctl" -D "$data" -w -t 60 -l "$log" -o "-k $sock -p $port" start >/dev/null \
    || { cat "$log" >&2; die "postgres did not start"; }
  if [ "$fresh" -eq 1 ]; then
    "$pgbin/psql" -X -q -h "$sock" -p "$port" -U postgres -d postgres -c 'create database mirovat' >/dev/null
    apply_schema "$sock" "$port"
  fi
  if [ -n "$owner" ]; then
    # Detached watcher: stops the cluster once the owning process has gone.
    ( trap '' HUP
      while kill -0 "$owner" 2>/dev/null; do sleep 1; done
      as_pg "$pgbin/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
    ) </dev/null >/dev/null 2>&1 &
    disown || true
  fi
  echo "host=$sock port=$port dbname=mirovat"
}

# A migrated cluster per schema version, made once under a lock and copied by each test.
ensure_template() {
  local port="$1"
  local version
  version="$(cat "$schema"/local/*.sql "$schema"/migrations/*.sql "$0" | sha256sum | cut -c1-16)"
  local base="/tmp/mirovat-cloud-template-$(id -u)"
  mkdir -p -m 0711 "$base"
  [ -O "$base" ] || die "$base belongs to another user"
  local tpl="$base/$version"
  (
    flock 9
    if [ ! -s "$tpl/pg/PG_VERSION" ]; then
      rm -rf "$tpl.tmp"
      db_start --dir "$tpl.tmp" --port "$port" --fast >/dev/null
      db_stop --dir "$tpl.tmp"
      rm -rf "$tpl.tmp/sock" "$tpl.tmp/pg.log"
      mv "$tpl.tmp" "$tpl"
    fi
  ) 9>"$base/$version.lock"
  echo "$tpl"
}

db_stop() {
  local dir=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --dir) dir="$2"; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ -n "$dir" ] || die "db-stop needs --dir"
  if [ -s "$dir/pg/postmaster.pid" ]; then
    as_pg "$pgbin/pg_ctl" -D "$dir/pg" -m fast -w stop >/dev/null || true
  fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

run_all() {
  local data="${XDG_DATA_HOME:-$HOME/.local/share}/Tivomer/cloud-dev" pg_port="" http_port="54321"
  while [ $# -gt 0 ]; do
    case "$1" in
      --data) data="$2"; shift 2 ;;
      --pg-port) pg_port="$2"; shift 2 ;;
      --port) http_port="$2"; shift 2 ;;
      --) shift; break ;;
      *) die "unknown option $1" ;;
    esac
  done
  mkdir -p "$data"
  chmod 0700 "$data"
  data="$(cd "$data" && pwd)"
  [ -n "$pg_port" ] || pg_port="$(free_port)"
  # An unprivileged postgres cannot enter a private home; its cluster then lives under /tmp.
  local cluster="$data/cluster"
  if [ -n "$pg_user" ] && ! as_pg test -x "$data"; then
    cluster="/tmp/mirovat-cloud-dev-$(id -u)-$(printf '%s' "$data" | sha256sum | cut -c1-12)"
  fi
  # From here on any end (the server's, or a signal to this script) stops the server and then
  # the cluster.
  run_cluster="$cluster"
  run_pid=""
  trap 'if [ -n "$run_pid" ]; then kill "$run_pid" 2>/dev/null; wait "$run_pid" 2>/dev/null; fi; db_stop --dir "$run_cluster"' EXIT
  trap 'exit 143' TERM INT
  # Not in a subshell: a signal is then handled only once postgres is up or has failed.
  db_start --dir "$cluster" --port "$pg_port" >"$data/.pg-conn"
  local conn
  conn="$(cat "$data/.pg-conn")"
  local server="${MIROVAT_CLOUD_DEV:-}"
  if [ -z "$server" ]; then
    for c in "$here/../../build/cloud/devserver/mirovat-cloud-dev" "$(command -v mirovat-cloud-dev || true)"; do
      if [ -n "$c" ] && [ -x "$c" ]; then server="$c"; break; fi
    done
  fi
  [ -n "$server" ] || die "mirovat-cloud-dev not found; build it or set MIROVAT_CLOUD_DEV"
  "$server" --data "$data" --db "$conn" --port "$http_port" --exit-with-parent "$@" &
  run_pid=$!
  wait "$run_pid"
}

case "${1:-}" in
  db-start) shift; db_start "$@" ;;
  db-stop) shift; db_stop "$@" ;;
  *) run_all "$@" ;;
esac
