#!/usr/bin/env bash
# What a newcomer meets (run as root, by `make fresh-check`): a new minimal Debian 12
# root (mmdebstrap --variant=minbase), this checkout's HEAD cloned into it under /root,
# and there, with the environment of a fresh root login (no LANG), exactly the
# README's commands: the first set-up step, `make test`, then `make package-check`.
#
# The root lives in its own mount and process namespace, so whatever it mounts and
# starts is gone when it ends; the root itself is removed afterwards, also on failure.
# The host's compiler cache is shared (a second run rebuilds from it), as is a folder
# of downloaded packages kept for the next run. Each step's time is printed.
#
# Environment: QEL_FRESH_KEEP=1 keeps the root for a look afterwards;
# QEL_FRESH_CCACHE=DIR uses DIR as the compiler cache (an empty one: a cold run).
set -euo pipefail
SOURCE=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)

die() {
  echo "fresh-check: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || die "run as root (it builds a system root and mounts into it)"

if ! command -v mmdebstrap >/dev/null; then
  echo "Installing mmdebstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap ||
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap; }
fi

# The host's own package sources: the root is made from the same archive.
SOURCES=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && grep -qv '^[[:space:]]*\(#\|$\)' "$f" && SOURCES+=("$f")
done
[ ${#SOURCES[@]} -gt 0 ] || die "no package sources in /etc/apt"

CCACHE_HOST=${QEL_FRESH_CCACHE:-$( (command -v ccache >/dev/null && ccache -k cache_dir) || echo /root/.cache/ccache)}
APT_CACHE=/var/cache/qel-fresh-check/archives
mkdir -p "$CCACHE_HOST" "$APT_CACHE/partial"

ROOT=$(mktemp -d /var/tmp/qel-fresh.XXXXXX)
cleanup() {
  local rc=$?
  set +e
  # The namespace took its mounts with it; never remove through one that is left.
  if grep -qF " $ROOT/" /proc/mounts; then
    echo "fresh-check: mounts left under $ROOT; not removing it" >&2
  elif [ "${QEL_FRESH_KEEP:-}" = 1 ]; then
    echo "fresh-check: root kept in $ROOT"
  else
    rm -rf "$ROOT"
  fi
  if [ $rc -eq 0 ]; then echo "fresh-check: ok"; else echo "fresh-check: FAILED" >&2; fi
  exit $rc
}
trap cleanup EXIT

started=$(date +%s)
step_start=$started
step() {
  local now
  now=$(date +%s)
  [ -z "${step_name:-}" ] || printf '== %s: %d s\n' "$step_name" $((now - step_start))
  step_name=$1
  step_start=$now
  [ -z "$step_name" ] || printf '\n== %s\n' "$step_name"
}

step "minimal Debian 12 root (mmdebstrap --variant=minbase) in $ROOT"
mmdebstrap --quiet --variant=minbase bookworm "$ROOT" "${SOURCES[@]}"

# What runs inside: the README's commands, in a root login's environment.
cat >"$ROOT/root/newcomer.sh" <<'EOF'
set -euo pipefail
t() { date +%s; }
s=$(t)
echo "== the README's first step"
apt-get update -q
apt-get install -y -q make git
echo "== the README's first step: $(($(t) - s)) s"
s=$(t)
# The checkout may belong to another user than root (a CI clone): allow it here.
git -c safe.directory='*' clone -q /mnt/qel-source /root/qel
cd /root/qel
echo "== make test (cloned $(git log -1 --format=%h))"
make test
echo "== make test: $(($(t) - s)) s"
s=$(t)
echo "== make package-check"
make package-check
echo "== make package-check: $(($(t) - s)) s"
EOF

step "the README's commands in the new root"
mkdir -p "$ROOT/mnt/qel-source" "$ROOT/root/.cache/ccache" "$ROOT/var/cache/apt/archives"
# unshare ignores SIGINT and SIGTERM while it waits: on either, the first process of
# the namespace is killed, which ends every process in it.
unshare --mount --propagation private --pid --fork --kill-child bash -euc '
  root=$1 source=$2 ccache=$3 apt=$4
  # The new root is a mount point, as the root of a real machine is (without it,
  # "unshare --propagation private" inside it fails, and lab-server.sh with it).
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  mount --bind -o ro "$source" "$root/mnt/qel-source"
  mount --bind "$ccache" "$root/root/.cache/ccache"
  mount --bind "$apt" "$root/var/cache/apt/archives"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  # Not exec: this shell stays the first process of the namespace and reaps what the
  # tests leave behind (an ended server that nobody waits for).
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash /root/newcomer.sh
' fresh-check "$ROOT" "$SOURCE" "$CCACHE_HOST" "$APT_CACHE" &
namespace=$!
end_namespace() {
  pkill -KILL -P "$namespace" 2>/dev/null
  wait "$namespace" 2>/dev/null
  exit 130
}
trap end_namespace INT TERM
wait "$namespace"
trap - INT TERM
step ""
printf '== fresh-check in all: %d s\n' $(($(date +%s) - started))
