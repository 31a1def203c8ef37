#!/usr/bin/env bash
# Installs the build under a temporary prefix and as a Debian package, and
# runs each installed tool. Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
sample=$source/samples/he-might-even.wav
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
checks=0
failures=0
check() {  # check DESCRIPTION COMMAND...
  checks=$((checks + 1))
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
expected=$("$build/brevane" recognize -i "$sample" -l en-US)
echo "build's own line: $expected"
# What PocketSphinx alone makes of it, as where no neural model is installed.
expected_pocketsphinx=$(BREVANE_MODELS=/usr/share/pocketsphinx/model "$build/brevane" recognize -i "$sample" -l en-US)
echo "PocketSphinx's line: $expected_pocketsphinx"

# cmake --install under a prefix: the tool finds the models folder beside it.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
check "binary installed" test -x "$prefix/bin/brevane"
check "manual page installed, compressed" gzip -t "$prefix/share/man/man1/brevane.1.gz"
check "models folder has its README" test -s "$prefix/share/brevane/models/README.md"
check "manual page renders without warnings" \
  test -z "$(zcat "$prefix/share/man/man1/brevane.1.gz" | groff -ww -man -Tutf8 -z 2>&1)"
check "installed tool transcribes like the build's" \
  test "$("$prefix/bin/brevane" recognize -i "$sample" -l en-US)" = "$expected"
unsupported=$("$prefix/bin/brevane" recognize -i "$sample" -l Xx_Test)
check "a language without a model is unsupported" \
  test "$unsupported" = '{"success":false,"text":"","message":"不支持的语言: Xx_Test"}'
ln -s /usr/share/pocketsphinx/model/en-us "$prefix/share/brevane/models/xx-test"
check "a model in the prefix's models folder is found" \
  test "$("$prefix/bin/brevane" recognize -i "$sample" -l Xx_Test)" = "$expected_pocketsphinx"

# The Debian package.
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/brevane_*.deb | head -n 1)
field() { dpkg-deb -f "$deb" "$1"; }
check "package name" test "$(field Package)" = brevane
check "package version" test "$(field Version)" = "$(sed -n 's/^project(brevane VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")"
depends=$(field Depends)
echo "Depends: $depends"
for dependency in pocketsphinx-en-us libpocketsphinx3 libavcodec libavformat libswresample libc6; do
  check "depends on $dependency" grep -q "$dependency" <<<"$depends"
done
dpkg-deb -x "$deb" "$work/root"
check "package holds the compressed manual page" gzip -t "$work/root/usr/share/man/man1/brevane.1.gz"
check "package holds the models folder" test -d "$work/root/usr/share/brevane/models"
check "package leaves the neural model out" \
  test ! -e "$work/root/usr/share/brevane/models/whisper-base"
check "unpacked tool transcribes with PocketSphinx" \
  test "$("$work/root/usr/bin/brevane" recognize -i "$sample" -l en-US)" = "$expected_pocketsphinx"

# The models' package: unpacked beside the tool's, Mandarin by default.
models_deb=$(ls -t "$build"/brevane-models_*.deb | head -n 1)
check "the tool's package recommends the models' package" \
  test "$(field Recommends)" = brevane-models
check "models' package is for every architecture" test "$(dpkg-deb -f "$models_deb" Architecture)" = all
dpkg-deb -x "$models_deb" "$work/root"
check "models' package holds the Whisper model" test -s "$work/root/usr/share/brevane/models/whisper-base/model.bin"
check "models' package holds the voice activity model" \
  test -s "$work/root/usr/share/brevane/models/silero-vad/silero_vad_16k.safetensors"
mandarin=$source/samples/yi-er-xian.wav
check "with both packages the default language is recognized as the build does" \
  test "$("$work/root/usr/bin/brevane" recognize -i "$mandarin")" = "$("$build/brevane" recognize -i "$mandarin")"

echo "$checks checks, $failures failed"
[ "$failures" -eq 0 ]
