#!/usr/bin/env bash
# Rebuilds the generated files of the sample installation from their sources with the
# project's own tools:
#   sample/files/list.crp      packed by crptool from the member texts in sample/src/list/
#   sample/etc/catpriority.txt written by catprio (StoreCatPriority) from that package
# Every other file of sample/ is written by hand and kept as it is.
#
#   scripts/make-sample.sh [BUILD_DIR]
# BUILD_DIR (default: $KLV_BUILD_ROOT/sample-tools, or build/sample-tools) is configured
# and the two tools are built there when needed. Commit the regenerated files together
# with the sources they come from; tests/sample/SampleInstallationTest checks that they
# match.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-${KLV_BUILD_ROOT:-$root/build}/sample-tools}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLV_TESTS=OFF \
    -DKLV_BENCH=OFF >/dev/null
fi
ninja -C "$build" crptool catprio >/dev/null
crptool=$build/tools/crptool
catprio=$build/tools/catprio

src=$root/sample/src/list
pkg=$root/sample/files/list.crp

# Member order: the category file, then each category's lists in category order, then the
# two analyser term files and the update state.
# Category names: the single words at depth 1 of the top-level "categories" block.
cats=$(awk '
  depth == 0 && $1 == "categories" && NF == 1 { incats = 1 }
  depth == 0 && $1 != "categories" && NF > 0 && $1 != "{" { incats = 0 }
  incats && depth == 1 && NF == 1 && $1 != "{" && $1 != "}" { print $1 }
  { n = gsub(/\{/, "{"); m = gsub(/\}/, "}"); depth += n - m }
' "$src/categoryex.edu")
members=(categoryex.edu)
for c in $cats; do
  for kind in yes not ptn; do
    if [ -f "$src/$c$kind.edu" ]; then members+=("$c$kind.edu"); fi
  done
done
for m in multicrp.ana multiurlcrp.ana status.edu; do
  if [ -f "$src/$m" ]; then members+=("$m"); fi
done
# Every source file must become a member: a list named after no category would be
# skipped silently by the loaders.
for f in "$src"/*; do
  name=$(basename "$f")
  case " ${members[*]} " in
    *" $name "*) ;;
    *) echo "make-sample: $name is not a member (no category of that name?)" >&2; exit 1 ;;
  esac
done

# The package's first line is its creation time; keep the committed package when only
# that line would change, so that a rebuild from unchanged sources changes nothing.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$crptool" pack "$tmp/list.crp" "$src" "${members[@]}"
"$crptool" check "$tmp/list.crp"
if [ -f "$pkg" ] && "$crptool" check "$pkg" &&
   cmp -s <("$crptool" decode - <"$pkg" | tail -n +2) \
          <("$crptool" decode - <"$tmp/list.crp" | tail -n +2); then
  echo "make-sample: sample/files/list.crp already holds these sources"
else
  cp "$tmp/list.crp" "$pkg"
fi
"$catprio" "$pkg" "$root/sample/files/categoryuserex.edu" "$root/sample/etc/catpriority.txt"
echo "make-sample: ${#members[@]} members in sample/files/list.crp; sample/etc/catpriority.txt written"
