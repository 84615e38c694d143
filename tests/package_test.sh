#!/usr/bin/env bash
# The Debian packages on this machine, as an administrator uses them: install with apt-get, the
# group, folders, modes and key that the package makes, the real-user test against the installed
# files (platform root /), a reinstall that keeps the store, the key and the history, a remove that
# keeps them too, and a purge that leaves the machine's files as they were before the install.
#   package_test.sh PACKAGES_DIR SEND_TOOL
# Needs root and apt-get; changes the machine (it is the point), and puts it back at the end.
set -euo pipefail
packages=$(cd "$1" && pwd)
send_tool=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "package_test.sh needs root" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive

install_dir=/opt/tarvik/krt-agent
key=/var/lib/tarvik/machine.key
work=$(mktemp -d "${TMPDIR:-/tmp}/quorell-package-test-XXXXXX")
# A failed test still puts the machine back: the packages purged.
installed_here=0
cleanup() {
  local status=$?
  if [ "$status" -ne 0 ] && [ "$installed_here" -eq 1 ]; then
    apt-get purge -y -q quorell-agent-sim quorell >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
mode_of() { stat -c '%U:%G %a' "$1"; }

# Every file and folder of the places a package can reach, with what the program and its tools
# write. Left out: what apt and dpkg keep of every package (their databases, caches and logs), and
# the backups that the shadow tools make of the user and group files (the real-user test adds
# users; those files change, their names are the same).
snapshot() {
  local places=(/etc /opt /usr /var)
  [ -e /run/tarvik ] && places+=(/run/tarvik)
  find "${places[@]}" -xdev \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \
    -o -path /var/tmp \) -prune -o -print |
    grep -vE '^/etc/(passwd|group|shadow|gshadow|subuid|subgid)-$' | sort
}

if dpkg -s quorell >/dev/null 2>&1 || dpkg -s quorell-agent-sim >/dev/null 2>&1; then
  fail "quorell is installed already; this test starts from a machine without it"
fi
had_group=0
getent group tarvik >/dev/null && had_group=1
snapshot >"$work/before"

debs=("$packages"/quorell_*.deb "$packages"/quorell-agent-sim_*.deb)
echo "=== apt-get install ${debs[*]##*/}"
installed_here=1
apt-get install -y -q "${debs[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "install"; }
getent group tarvik >/dev/null || fail "no group tarvik after the install"
getent group tarvik | grep -qE ':[^:]+$' && fail "the group has members: $(getent group tarvik)"
while read -r owner mode path; do
  [ "$(mode_of "$path")" = "$owner $mode" ] || fail "$path is $(mode_of "$path"), not $owner $mode"
done <<ROWS
root:tarvik 750 /run/tarvik
root:tarvik 2770 /run/tarvik/mutex
root:tarvik 2770 /run/tarvik/pipe
root:tarvik 2770 /run/tarvik/mailslot
root:tarvik 2770 /run/tarvik/window
root:tarvik 2770 $install_dir/config
root:tarvik 2770 $install_dir/log
root:tarvik 2770 $install_dir/data
root:tarvik 2770 $install_dir/data/survey/contents
root:tarvik 2770 $install_dir/data/survey/contents/temp/html
root:tarvik 640 $key
root:root 644 /etc/tarvik/registry/HKLM.ini
root:root 755 $install_dir/bin/x64/quorell
root:root 644 $install_dir/bin/x64/libquorell-ui.so
root:root 644 $install_dir/bin/x64/libquorell-net.so
root:root 644 $install_dir/libquorellcontentsconverter.so
root:root 644 $install_dir/bin/x64/res/lang/en-US.ini
root:root 644 $install_dir/bin/x64/res/img/128.png
root:root 644 $install_dir/bin/x64/res/img/128@2x.png
ROWS
version=$(dpkg-query -W -f '${Version}' quorell)
[ "$("$install_dir/bin/x64/quorell" --version)" = "quorell $version" ] || fail "quorell --version"
dpkg -L quorell-agent-sim | grep -q "^$install_dir" && fail "agent-sim installs into $install_dir"
dpkg -L quorell | grep -E '/(agent-sim|krtsvc|krtui|krttray)$' && fail "the viewer's package holds the stand-ins"
for page in "1 quorell" "8 quorell-store" "1 agent-sim"; do
  # shellcheck disable=SC2086
  man -w $page >/dev/null || fail "no man page $page"
done
quorell-store check >/dev/null || fail "quorell-store check on the new install"

echo "=== the real-user test against the installed files"
bash "$source_dir/tests/real_users_test.sh" --installed "$send_tool" >"$work/real_users.log" 2>&1 || {
  tail -n 80 "$work/real_users.log"
  fail "the real-user test against the installed packages"
}
grep '^figure:' "$work/real_users.log" || true

# What must survive a reinstall and a remove: the store, the key, the history, the settings.
kept() {
  (cd / && find "${install_dir#/}/data" "${install_dir#/}/config" -type f -printf '%p %s %m\n' |
    sort && sha256sum "${key#/}" "${install_dir#/}/data/krtdb.sqlite")
}
kept >"$work/kept"
[ "$(find "$install_dir/data/survey/contents/answer" -type f | wc -l)" -ge 2 ] ||
  fail "the real-user test left no answers to keep"

echo "=== reinstall over itself"
apt-get install -y -q --reinstall "${debs[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "reinstall"; }
kept | diff -u "$work/kept" - || fail "the reinstall changed the store, the key or the history"
quorell-store check >/dev/null || fail "the store does not check out after the reinstall"

echo "=== remove keeps the store, the key and the history"
apt-get remove -y -q quorell-agent-sim quorell >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "remove"; }
[ ! -e "$install_dir/bin/x64/quorell" ] || fail "the viewer stayed after remove"
kept | diff -u "$work/kept" - || fail "remove changed the store, the key or the history"

echo "=== purge leaves the machine as it was"
apt-get purge -y -q quorell-agent-sim quorell >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "purge"; }
snapshot >"$work/after"
diff -u "$work/before" "$work/after" || fail "purge left the files above (+) or took them (-)"
if [ "$had_group" -eq 0 ] && getent group tarvik >/dev/null; then fail "purge left the group"; fi
echo "package test passed"
