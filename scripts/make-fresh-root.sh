#!/usr/bin/env bash
# A fresh Debian 12 (bookworm) to try the project as a newcomer would: a minimal root (mmdebstrap,
# variant minbase, plus git and ca-certificates, nothing else), and a clone of the tree in its
# root's home folder (/root, mode 0700).
#
#   scripts/make-fresh-root.sh make ROOT [REPOSITORY [BRANCH]]   make ROOT and clone into ROOT/root
#   scripts/make-fresh-root.sh run ROOT COMMAND...               run COMMAND in the clone, as root
#   scripts/make-fresh-root.sh remove ROOT                       delete ROOT
#
# REPOSITORY defaults to this checkout and BRANCH to its current branch. The packages come from
# the same Debian mirror, with the same apt options, as this machine's. "run" mounts /proc,
# /sys, /dev and /dev/pts into ROOT inside a mount namespace of its own, so they vanish with the
# command, and copies this machine's /etc/resolv.conf into ROOT so that apt can reach the
# mirror; nothing of this machine's own configuration changes. Needs root; installs mmdebstrap
# (with the project's packages) through scripts/install-deps.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/needs.sh"

[ "$(id -u)" -eq 0 ] || { echo "make-fresh-root: run as root" >&2; exit 1; }
usage() { sed -n 's/^#   scripts/  scripts/p' "$0" >&2; exit 1; }
[ $# -ge 2 ] || usage
action=$1 root=$2
shift 2

case "$action" in
  make)
    [ ! -e "$root" ] || { echo "make-fresh-root: $root exists; remove it first" >&2; exit 1; }
    repository=${1:-$here}
    branch=${2:-$(git -C "$here" rev-parse --abbrev-ref HEAD)}
    bash "$here/scripts/install-deps.sh" fresh-root
    needs mmdebstrap git
    # This machine's mirror and apt options (its mirror's Release files may be older than their
    # validity), so that the new root reaches the packages exactly as this machine does.
    aptopts=()
    for conf in /etc/apt/apt.conf.d/*; do
      grep -q '^Acquire::Check-Valid-Until\|^Acquire::Check-Date' "$conf" 2>/dev/null &&
        while read -r line; do aptopts+=(--aptopt="$line"); done \
          < <(grep '^Acquire::Check-Valid-Until\|^Acquire::Check-Date' "$conf")
    done
    mirrors=()
    for sources in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
      [ -f "$sources" ] && grep -q 'debian' "$sources" && mirrors+=("$sources")
    done
    start=$(date +%s)
    mmdebstrap --variant=minbase --include=git,ca-certificates "${aptopts[@]}" bookworm "$root" \
      "${mirrors[@]}"
    git clone --branch "$branch" "$repository" "$root/root/Ocutool"
    echo "make-fresh-root: $root made in $(( $(date +%s) - start )) s;" \
         "$(chroot "$root" dpkg-query -W | wc -l) packages, the clone in /root/Ocutool"
    ;;
  run)
    [ -d "$root/root/Ocutool" ] || { echo "make-fresh-root: no clone in $root/root" >&2; exit 1; }
    [ $# -ge 1 ] || usage
    needs unshare chroot
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # The mounts belong to this namespace alone: they go when the command ends, however it ends.
    unshare --mount --propagation private -- bash -c '
      set -e
      root=$1; shift
      mount --rbind /dev "$root/dev"
      mount -t proc proc "$root/proc"
      mount -t sysfs sysfs "$root/sys"
      exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        TERM="${TERM:-dumb}" ${CI:+CI=$CI} bash -c "cd /root/Ocutool && \"\$@\"" run "$@"
    ' run "$root" "$@"
    ;;
  remove)
    [ -d "$root/root" ] || { echo "make-fresh-root: $root is not a root this script made" >&2; exit 1; }
    # A namespace of "run" could only leave mounts behind if it were still running.
    if grep -q " $(realpath "$root")/" /proc/mounts; then
      echo "make-fresh-root: something is still mounted under $root" >&2
      exit 1
    fi
    rm -rf --one-file-system "$root"
    echo "make-fresh-root: $root removed"
    ;;
  *) usage ;;
esac
