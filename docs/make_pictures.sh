#!/usr/bin/env bash
# Makes the README's before-and-after pictures from the project's own output: the bundled
# sample, and the sample highlighted by vizir with the README's first command. BMP → PNG goes
# through ImageMagick, enlarged 3 × without smoothing so the pixels stay visible.
#   docs/make_pictures.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/vizir" highlight examples/sample.bmp "$work/after.bmp" \
    --x 40 --y 30 --x-span 79 --y-span 59 --percent 160
for name in before after; do
    source=examples/sample.bmp
    [ "$name" = after ] && source=$work/after.bmp
    convert "bmp:$source" -scale 300% -strip "png:docs/sample-$name.png"
done
echo "wrote docs/sample-before.png and docs/sample-after.png"
