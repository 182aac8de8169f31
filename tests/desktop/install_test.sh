#!/bin/bash
# Installs the build into a scratch prefix and checks what a desktop needs of it: the programs
# with their ONNX Runtime in a folder of its own, the desktop entry naming the program and the types it opens, the
# MIME types of the splat formats and the icon.
#   install_test.sh BUILD_DIR
set -u
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install: $*"; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
for f in bin/quorvel bin/quorvel-cli lib/quorvel/libonnxruntime.so.1 share/applications/quorvel.desktop \
         share/mime/packages/quorvel.xml share/icons/hicolor/128x128/apps/quorvel.png \
         share/icons/hicolor/48x48/apps/quorvel.png; do
  [ -e "$prefix/$f" ] || fail "$f missing"
done
if grep -q "not found" <<<"$(ldd "$prefix/bin/quorvel")"; then fail "libraries of quorvel not found"; fi
grep -q "$prefix/bin/../lib/quorvel/libonnxruntime.so.1" <<<"$(ldd "$prefix/bin/quorvel")" ||
  fail "quorvel does not take ONNX Runtime from the installation"
"$prefix/bin/quorvel-cli" providers >/dev/null || fail "the installed quorvel-cli does not run"
entry=$prefix/share/applications/quorvel.desktop
grep -qx 'Exec=quorvel %f' "$entry" || fail "the desktop entry does not pass the file"
grep -qx 'Icon=quorvel' "$entry" || fail "the desktop entry names no icon"
for type in image/jpeg image/png image/bmp; do
  grep -q "^MimeType=.*$type;" "$entry" || fail "$type missing from the desktop entry"
done
# Only images that the conversion decodes are offered.
for type in image/tiff image/webp; do
  if grep -q "^MimeType=.*$type;" "$entry"; then fail "$type offered by the desktop entry"; fi
done
# Every splat type of the MIME package is in the desktop entry, with its extension.
for ext in ply splat spz ksplat sog; do
  type=$(grep -B2 "pattern=\"\*\.$ext\"" "$prefix/share/mime/packages/quorvel.xml" |
         sed -n 's/.*mime-type type="\([^"]*\)".*/\1/p')
  [ -n "$type" ] || fail "no MIME type for .$ext"
  grep -q "^MimeType=.*$type;" "$entry" || fail "$type missing from the desktop entry"
done
# The MIME package is one the desktop's database accepts.
if command -v update-mime-database >/dev/null; then
  update-mime-database "$prefix/share/mime" >/dev/null 2>&1 || fail "update-mime-database refused the types"
  [ -f "$prefix/share/mime/model/x-gaussian-splat-spz.xml" ] || fail "the splat types were not registered"
fi
echo "ok"
