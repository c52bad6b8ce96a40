#!/usr/bin/env bash
# pg_cluster.sh: a throwaway PostgreSQL cluster for the ledger's tests and benchmark, from Debian's
# postgresql package: initdb in a temporary folder, listening on a Unix socket in that folder only.
#
#   scripts/pg_cluster.sh start STATE [--tcp PORT] [--no-fsync]
#   scripts/pg_cluster.sh halt STATE | resume STATE
#   scripts/pg_cluster.sh stop STATE
#
# STATE is a folder of the caller's (one per build directory, so two builds' clusters never meet);
# start writes STATE/uri, the libpq URI of the cluster's database, and STATE/cluster, where it lives.
# --tcp PORT also listens on 127.0.0.1:PORT (STATE/tcp_uri), for the benchmark; --no-fsync trades
# durability for speed in tests. halt stops the server and keeps its data, resume starts it again
# (a server lost mid-run, in the tests); stop stops the cluster and removes it and STATE.
set -euo pipefail

usage() { echo "usage: $0 start STATE [--tcp PORT] [--no-fsync] | halt STATE | resume STATE | stop STATE" >&2; exit 2; }
[ $# -ge 2 ] || usage
action=$1 state=$(realpath -m "$2")
shift 2
# The postgres user may not be able to enter the caller's folder; nothing below needs it.
cd /

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "pg_cluster: no PostgreSQL server; install Debian's postgresql package (scripts/deps.sh)" >&2
  exit 1
fi

# initdb and the server refuse to run as root: as root they run as the postgres user.
as_owner=()
[ "$(id -u)" -ne 0 ] || as_owner=(runuser -u postgres --)

stop() {
  [ -f "$state/cluster" ] || { rm -rf "$state"; return 0; }
  local cluster
  cluster=$(cat "$state/cluster")
  "${as_owner[@]}" "$bindir/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$cluster" "$state"
}

start_server() {
  "${as_owner[@]}" "$bindir/pg_ctl" -D "$1/data" -l "$1/server.log" -w -t 60 -o "$(cat "$state/server_options")" \
    start >/dev/null || { cat "$1/server.log" >&2; exit 1; }
}

halt() {
  "${as_owner[@]}" "$bindir/pg_ctl" -D "$(cat "$state/cluster")/data" -m fast -w stop >/dev/null
}

start() {
  local tcp_port="" fsync=on
  while [ $# -gt 0 ]; do
    case $1 in
      --tcp) tcp_port=${2:?}; shift 2 ;;
      --no-fsync) fsync=off; shift ;;
      *) usage ;;
    esac
  done
  stop  # a cluster left behind by an interrupted run of this build
  mkdir -p "$state"
  local cluster listen="''"
  cluster=$(mktemp -d /tmp/nvburn-pg.XXXXXX)
  echo "$cluster" >"$state/cluster"
  [ ${#as_owner[@]} -eq 0 ] || chown postgres: "$cluster"
  [ -z "$tcp_port" ] || listen="'127.0.0.1'"
  "${as_owner[@]}" "$bindir/initdb" -D "$cluster/data" -U postgres -A trust -E UTF8 --no-locale --no-sync \
    >"$cluster/initdb.log" 2>&1 || { cat "$cluster/initdb.log" >&2; exit 1; }
  echo "-c listen_addresses=$listen -c unix_socket_directories='$cluster' -c port=${tcp_port:-5432} -c fsync=$fsync" \
    >"$state/server_options"
  start_server "$cluster"
  echo "postgresql:///postgres?host=$cluster&port=${tcp_port:-5432}&user=postgres" >"$state/uri"
  [ -z "$tcp_port" ] || echo "postgresql://postgres@127.0.0.1:$tcp_port/postgres" >"$state/tcp_uri"
  echo "pg_cluster: PostgreSQL is up in $cluster ($(cat "$state/uri"))"
}

case $action in
  start) start "$@" ;;
  halt) halt ;;
  resume) start_server "$(cat "$state/cluster")" ;;
  stop) stop ;;
  *) usage ;;
esac
