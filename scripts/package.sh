#!/usr/bin/env bash
# Builds the Debian packages "quorell" and "quorell-agent-sim" from a clean copy of the tracked
# files (no build tree, nothing untracked) and checks them with lintian. The packages, their
# .changes file and lintian's report land in build/packages/.
#   bash scripts/package.sh [--no-install] [--no-lintian]
#     --no-install  skip the package step (Debian's build tools and the libraries)
#     --no-lintian  skip lintian
# Needs no network beyond the package step. Exits non-zero when the build fails or lintian reports
# an error or a warning that debian/*.lintian-overrides does not justify.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)

install=1
lintian=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-install) install=0 ;;
    --no-lintian) lintian=0 ;;
    *) echo "usage: $0 [--no-install] [--no-lintian]" >&2; exit 2 ;;
  esac
  shift
done

if [ "$install" -eq 1 ]; then bash scripts/install-deps.sh; fi

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
out=$source/build/packages
work=$(mktemp -d "${TMPDIR:-/tmp}/quorell-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The tracked files as they are in the work tree: what a clone of this commit holds.
tree=$work/quorell-$version
mkdir -p "$tree"
git ls-files -z --cached | while IFS= read -r -d '' file; do
  [ -e "$file" ] && printf '%s\0' "$file"
done | tar --null -T - -cf - | tar -xf - -C "$tree"

echo "=== building quorell $version"
(
  cd "$tree"
  DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage --build=binary --no-sign >"$work/build.log" 2>&1
) || {
  grep -v "^\[[0-9]*/[0-9]*\] " "$work/build.log" | tail -n 40
  echo "the package build failed; its log is above" >&2
  exit 1
}

rm -rf "$out"
mkdir -p "$out"
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
# Debug symbols stay beside the packages for whoever needs them.
mv "$work"/*.ddeb "$out"/ 2>/dev/null || true
for deb in "$out"/*.deb; do
  printf '%s  %s\n' "$(du -h "$deb" | cut -f1)" "$(basename "$deb")"
done

# The agent's stand-ins ship in quorell-agent-sim alone, in its own folder: never in the viewer's
# package, never in the agent's folder.
stand_in='/(agent-sim|krtsvc|krtui|krttray)$'
files_of() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|'; }
viewer_deb=$(ls "$out"/quorell_*.deb)
sim_deb=$(ls "$out"/quorell-agent-sim_*.deb)
if files_of "$viewer_deb" | grep -E "$stand_in"; then
  echo "$(basename "$viewer_deb") holds the agent's stand-ins (above)" >&2
  exit 1
fi
for program in agent-sim krtsvc krtui krttray; do
  files_of "$sim_deb" | grep -qx "/usr/lib/quorell-agent-sim/$program" || {
    echo "$(basename "$sim_deb") lacks /usr/lib/quorell-agent-sim/$program" >&2
    exit 1
  }
done
if files_of "$sim_deb" | grep '^/opt/'; then
  echo "$(basename "$sim_deb") installs into the agent's folder (above)" >&2
  exit 1
fi
echo "the stand-ins: in $(basename "$sim_deb") only, in /usr/lib/quorell-agent-sim/"
# The program loads its two modules from its own folder: they ship beside it.
for file in quorell libquorell-ui.so libquorell-net.so; do
  files_of "$viewer_deb" | grep -qE "^/opt/tarvik/krt-agent/bin/[^/]+/$file\$" || {
    echo "$(basename "$viewer_deb") lacks $file in the agent's program folder" >&2
    exit 1
  }
done
echo "the program and its modules: in $(basename "$viewer_deb"), in the agent's program folder"
# The skin's images ship as PNG, at their size and at twice it; the SVGs they are made from stay
# out.
viewer_files=$(files_of "$viewer_deb")
for svg in res/img/*.svg; do
  id=$(basename "$svg" .svg)
  for file in "$id.png" "$id@2x.png"; do
    grep -qE "^/opt/tarvik/krt-agent/bin/[^/]+/res/img/$file\$" <<<"$viewer_files" || {
      echo "$(basename "$viewer_deb") lacks the image res/img/$file" >&2
      exit 1
    }
  done
done
if grep '\.svg$' <<<"$viewer_files"; then
  echo "$(basename "$viewer_deb") ships SVG images (above)" >&2
  exit 1
fi
echo "the images: in $(basename "$viewer_deb"), as PNG at both sizes"

if [ "$lintian" -eq 1 ]; then
  echo "=== lintian"
  changes=$(ls "$out"/*.changes)
  if ! lintian --fail-on error,warning --display-info "$changes" | tee "$out/lintian.txt"; then
    echo "lintian found errors or warnings (above)" >&2
    exit 1
  fi
  echo "lintian: no error, no warning ($(grep -c '' "$out/lintian.txt") informational lines)"
fi
