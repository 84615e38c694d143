#!/usr/bin/env bash
# The accessibility gate: renders every sample survey's pages in the four user interface
# languages with the contents converter, then runs axe-core over them in Debian's Chromium
# (tests/axe/check_pages.mjs). Fails when any page violates a WCAG A or AA rule, and when the
# browser, Node.js or the checker's packages are missing: the gate is never skipped.
#   axe_pages_test.sh RENDER_PAGES SOURCE_DIR OUT_DIR
# QUORELL_CHROMIUM names another Chromium than /usr/bin/chromium.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 RENDER_PAGES SOURCE_DIR OUT_DIR" >&2
  exit 2
fi
render=$1
source_dir=$2
out=$3
checker_dir=$source_dir/tests/axe
chromium=${QUORELL_CHROMIUM:-/usr/bin/chromium}

missing=()
[ -x "$chromium" ] || missing+=("Chromium ($chromium)")
command -v node >/dev/null || missing+=("Node.js (node)")
for package in axe-core puppeteer-core; do
  [ -f "$checker_dir/node_modules/$package/package.json" ] ||
    missing+=("the npm package $package in $checker_dir/node_modules")
done
if [ ${#missing[@]} -gt 0 ]; then
  printf 'missing: %s\n' "${missing[@]}" >&2
  echo "run: bash scripts/install-deps.sh" >&2
  exit 1
fi

rm -rf "$out"
"$render" "$source_dir/res" "$source_dir/samples/surveys" "$out"
exec node "$checker_dir/check_pages.mjs" --chromium "$chromium" "$out"
