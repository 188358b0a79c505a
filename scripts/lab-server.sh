#!/usr/bin/env bash
# A private Firebird 3 server on 127.0.0.1 for tests and for trying the program with
# a project on a server. It never touches the packaged service: it runs
# /usr/sbin/firebird with its own configuration folder, its own copy of the security
# database, its own SYSDBA password and its own lock folder, on a free port that
# only the loopback interface listens on.
#
#   lab-server.sh start DIR [PASSWORD [PORT]]
#                                        start in the background (on PORT, or a
#                                        free one); prints port=, pid=, user=,
#                                        prefix=, dir=, log= lines
#   lab-server.sh stop DIR               stop the server started in DIR (by its pid)
#   lab-server.sh run [PASSWORD]         start in a temporary folder, print the path
#                                        form to use, stay until Ctrl-C, then stop
#   lab-server.sh engineer SERVER:DATABASE NAME
#                                        (any Firebird 3 server) a user for an engineer,
#                                        password from ENGINEER_PASSWORD, made through
#                                        DATABASE (a project will do); no right to
#                                        create databases
#   lab-server.sh project SERVER:PATH [ENGINEER...]
#                                        (any Firebird 3 server) a new project made and
#                                        owned by the laboratory's administrator, the
#                                        engineers given what working in it needs
#
# engineer and project log in as the laboratory's administrator from ISC_USER and
# ISC_PASSWORD (SYSDBA, or a user with the RDB$ADMIN role). SERVER is "host" or
# "host/port". The owner of a project, SYSDBA and RDB$ADMIN can change its schema and
# so its change journal; engineers must own nothing they work in (docs/lab-server.md).
# project runs qel-cli (QEL_CLI, else the one beside this checkout's build, else the
# one in PATH).
#
# DIR is made if missing; projects may be created anywhere the server may write,
# DIR/projects is made for them. The server's log goes to DIR/log, not to the
# system's folder.
#
# The server requires wire encryption and SRP authentication, as a laboratory's server
# should. For trying a client against an older or laxer server, two variables change
# that: LAB_SERVER_WIRE_CRYPT (Required, Enabled or Disabled) and LAB_SERVER_AUTH
# (the AuthServer list, e.g. "Legacy_Auth": SYSDBA then gets the password through the
# legacy user manager as well, of which only the first 8 characters count).
set -euo pipefail

FB_ROOT=/usr/lib/x86_64-linux-gnu/firebird/3.0
FB_SERVER=/usr/sbin/firebird
SYSTEM_SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
# The engine writes its log into this folder, fixed when it was built (no setting or
# variable moves it); the server runs in a mount namespace of its own in which DIR/log
# is mounted there.
SYSTEM_LOG_DIR=/var/log/firebird
WIRE_CRYPT=${LAB_SERVER_WIRE_CRYPT:-Required}
AUTH_SERVER=${LAB_SERVER_AUTH:-Srp256, Srp}
case "$WIRE_CRYPT" in
  Required | Enabled | Disabled) ;;
  *) echo "lab-server: LAB_SERVER_WIRE_CRYPT must be Required, Enabled or Disabled" >&2; exit 1 ;;
esac

die() {
  echo "lab-server: $*" >&2
  exit 1
}

# The inodes of the listening TCP sockets on PORT, read from /proc (no extra tool:
# a minimal system has no `ss`).
listening_inodes() {
  local hex
  hex=$(printf '%04X' "$1")
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    awk -v port=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == port { print $10 }'
}

port_in_use() {
  [ -n "$(listening_inodes "$1")" ] && return 0
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
  return 1
}

# Whether process PID itself listens on PORT.
listens_on() {
  local pid=$1 port=$2 inode fds
  fds=$(ls -l "/proc/$pid/fd" 2>/dev/null) || return 1
  for inode in $(listening_inodes "$port"); do
    grep -qF "socket:[$inode]" <<<"$fds" && return 0
  done
  return 1
}

pick_port() {
  local port i
  for i in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    if ! port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# Makes DIR/root mirror the engine's folder, except the files that must be private.
prepare_root() {
  local dir=$1 port=$2 password=$3
  local root="$dir/root"
  rm -rf "$root"
  mkdir -p "$root" "$dir/lock" "$dir/projects" "$dir/log"
  local entry name
  for entry in "$FB_ROOT"/*; do
    name=$(basename "$entry")
    case "$name" in
      firebird.conf | databases.conf) ;;
      *) ln -s "$(readlink -f "$entry")" "$root/$name" ;;
    esac
  done
  [ -r "$SYSTEM_SECURITY_DB" ] || die "cannot read $SYSTEM_SECURITY_DB (install firebird3.0-server; run as root or as a member of group firebird)"
  cp "$SYSTEM_SECURITY_DB" "$dir/security3.fdb"
  chmod 0600 "$dir/security3.fdb"
  cat >"$root/firebird.conf" <<EOF
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $port
SecurityDatabase = $dir/security3.fdb
ServerMode = Super
UdfAccess = None
WireCrypt = $WIRE_CRYPT
AuthServer = $AUTH_SERVER
UserManager = Srp, Legacy_UserManager
EOF
  cat >"$root/databases.conf" <<EOF
security.db = $dir/security3.fdb
{
	RemoteAccess = false
}
EOF
  # The password is set in the private copy only: FIREBIRD points isql at the
  # private folder, so the system's security database is never touched.
  local quoted=${password//\'/\'\'} plugin sql=""
  for plugin in Srp $([[ $AUTH_SERVER == *Legacy_Auth* ]] && echo Legacy_UserManager); do
    sql+="create or alter user SYSDBA password '$quoted' using plugin $plugin;"$'\n'
  done
  printf '%scommit;\n' "$sql" |
    FIREBIRD="$root" FIREBIRD_LOCK="$dir/lock" isql-fb -q -user SYSDBA "$dir/security3.fdb" \
      >"$dir/isql.log" 2>&1 || die "setting the password failed: $(cat "$dir/isql.log")"
}

start() {
  local dir=$1 password=${2:-} wanted=${3:-}
  [ -x "$FB_SERVER" ] || die "$FB_SERVER missing: install firebird3.0-server (make deps)"
  [ -n "$password" ] || password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | head -c 16)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  local attempt port pid
  # A private mount namespace (as root, or as a user through a user namespace) shows
  # DIR/log in the place of the system's log folder to this server only.
  mkdir -p "$dir/log"
  # Where the system has no log folder (the server's core package alone), the folder
  # above it is shown instead, holding a link of the log folder's name to DIR/log.
  local source=$dir/log target=$SYSTEM_LOG_DIR
  if [ ! -d "$SYSTEM_LOG_DIR" ]; then
    source=$dir/logparent
    target=$(dirname "$SYSTEM_LOG_DIR")
    mkdir -p "$source"
    ln -sfn "$dir/log" "$source/$(basename "$SYSTEM_LOG_DIR")"
  fi
  local namespace=() launch='exec "$0"'
  if [ -d "$target" ]; then
    if [ "$(id -u)" -eq 0 ]; then
      namespace=(unshare --mount --propagation private)
    else
      namespace=(unshare --user --map-root-user --mount --propagation private)
    fi
    if "${namespace[@]}" mount --bind "$source" "$target" 2>/dev/null; then
      launch='mount --bind "$1" "$2" && exec "$0"'
    else
      namespace=()
      echo "lab-server: no mount namespace here; the server's log goes to $SYSTEM_LOG_DIR" >&2
    fi
  fi
  local log_dir=$dir/log
  [ ${#namespace[@]} -gt 0 ] || log_dir=$SYSTEM_LOG_DIR
  for attempt in 1 2 3 4 5; do
    if [ -n "$wanted" ]; then
      port=$wanted
      port_in_use "$port" && die "port $port is in use"
    else
      port=$(pick_port) || die "no free port"
    fi
    prepare_root "$dir" "$port" "$password"
    FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" setsid "${namespace[@]}" \
      bash -c "$launch" "$FB_SERVER" "$source" "$target" </dev/null >"$dir/server.log" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/firebird.pid"
    local i
    for i in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      if listens_on "$pid" "$port"; then
        printf 'port=%s\npid=%s\nuser=SYSDBA\nprefix=127.0.0.1/%s:\ndir=%s\nlog=%s\n' \
          "$port" "$pid" "$port" "$dir" "$log_dir"
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$dir/firebird.pid"
  done
  die "the server did not start; see $dir/server.log"
}

stop() {
  local dir=$1
  [ -f "$dir/firebird.pid" ] || return 0
  local pid
  pid=$(cat "$dir/firebird.pid")
  # Only our own server: the pid must still run /usr/sbin/firebird. Compared as files,
  # not as paths: the server runs in a mount namespace of its own, and where our root
  # is not the root of its mounts (a chroot) the path of its program cannot be read
  # from here (readlink gives nothing), while the file itself can.
  if [ "/proc/$pid/exe" -ef "$FB_SERVER" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    # An orderly end (it logs "Shutting down" with its connections) may take some
    # seconds on a busy machine; only a server that does not end in 20 s is killed.
    local i
    for i in $(seq 1 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/firebird.pid"
}

# isql as the administrator on DATABASE (SERVER:PATH), reading statements from standard
# input; a failing statement fails it.
admin_isql() {
  local database=$1
  [ -n "${ISC_USER:-}" ] && [ -n "${ISC_PASSWORD:-}" ] ||
    die "set ISC_USER and ISC_PASSWORD to the laboratory's administrator"
  isql-fb -q -bail -user "$ISC_USER" -password "$ISC_PASSWORD" "$database"
}

sql_name() {
  [[ $1 =~ ^[A-Za-z][A-Za-z0-9_]{0,30}$ ]] || die "not a user name: $1"
  printf '%s' "$1"
}

engineer() {
  local database=$1 name
  name=$(sql_name "$2")
  [ -n "${ENGINEER_PASSWORD:-}" ] || die "set ENGINEER_PASSWORD to the engineer's password"
  local quoted=${ENGINEER_PASSWORD//\'/\'\'}
  # Users are made through any database of the server (the security database itself is
  # not reachable from the network).
  printf "create or alter user %s password '%s' using plugin Srp;\ncommit;\n" "$name" "$quoted" |
    admin_isql "$database" >/dev/null || die "creating user $name failed"
  # Engineers create no databases: a project they made would be theirs, and its owner can
  # change its journal. Revoking a right never granted is refused: that is no failure.
  printf 'revoke create database from user %s;\ncommit;\n' "$name" |
    admin_isql "$database" >/dev/null 2>&1 || true
}

qel_cli() {
  if [ -n "${QEL_CLI:-}" ]; then
    echo "$QEL_CLI"
  elif [ -x "$(dirname "$0")/../build/qel-cli" ]; then
    echo "$(dirname "$0")/../build/qel-cli"
  else
    command -v qel-cli || die "qel-cli not found (set QEL_CLI)"
  fi
}

project() {
  local path=$1
  shift
  local cli
  cli=$(qel_cli)
  "$cli" new "$path" >/dev/null || die "qel-cli new $path failed"
  local sql="" name
  for name in "$@"; do
    name=$(sql_name "$name")
    # The results and the description, and the results' keys: no schema, no journal
    # entry (the journal's triggers write those), no right to create databases.
    sql+="grant select, insert, update, delete on MEASURE_RESULT_TABLE to user $name;"$'\n'
    sql+="grant select, update on SYSTEM_TABLE to user $name;"$'\n'
    sql+="grant usage on generator MEASURE_RESULT_TABLE_GEN to user $name;"$'\n'
  done
  [ -n "$sql" ] || return 0
  printf '%scommit;\n' "$sql" | admin_isql "$path" >/dev/null || die "granting rights on $path failed"
}

case "${1:-}" in
  engineer)
    [ $# -eq 3 ] || die "usage: $0 engineer SERVER:DATABASE NAME"
    engineer "$2" "$3"
    ;;
  project)
    [ $# -ge 2 ] || die "usage: $0 project SERVER:PATH [ENGINEER...]"
    project "${@:2}"
    ;;
  start)
    [ $# -ge 2 ] || die "usage: $0 start DIR [PASSWORD [PORT]]"
    start "$2" "${3:-}" "${4:-}"
    ;;
  stop)
    [ $# -ge 2 ] || die "usage: $0 stop DIR"
    stop "$2"
    ;;
  run)
    password=${2:-}
    [ -n "$password" ] || password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | head -c 16)
    dir=$(mktemp -d /tmp/qel-lab-server.XXXXXX)
    trap 'stop "$dir"; rm -rf "$dir"' EXIT
    trap 'exit 0' INT TERM
    info=$(start "$dir" "$password")
    port=$(sed -n 's/^port=//p' <<<"$info")
    pid=$(sed -n 's/^pid=//p' <<<"$info")
    log=$(sed -n 's/^log=//p' <<<"$info")
    cat <<EOF
Firebird server for trying the program: 127.0.0.1 port $port (pid $pid).
User SYSDBA, password $password (this server only; gone when it stops).
In the program: Файл → Открыть на сервере… / Создать на сервере…
  server 127.0.0.1, port $port, path $dir/projects/p.fdb
From the command line:
  ISC_USER=SYSDBA ISC_PASSWORD='$password' qel-cli new 127.0.0.1/$port:$dir/projects/p.fdb
The server's log: $log/
Ctrl-C stops the server and removes $dir.
EOF
    while kill -0 "$pid" 2>/dev/null; do sleep 1; done
    ;;
  *)
    die "usage: $0 start DIR [PASSWORD [PORT]] | stop DIR | run [PASSWORD] | engineer SERVER:DATABASE NAME | project SERVER:PATH [ENGINEER...]"
    ;;
esac
