#!/usr/bin/env bash
# Builds binrepack.exe for Windows (scripts/windows-build.sh) and runs it under Wine, headless,
# in a throwaway Wine prefix: the demo archive is unpacked, packed back and verified, with file
# and folder names beyond ASCII, and every output (files and printed text) is compared byte for
# byte with the Linux build's; then the codec through standard input and output, replacing an
# archive that another program holds open or that is read-only, and the exit statuses.
#
# With the window built: its QtTest classes under Wine, then the program itself under Xvfb
# (scripts/windows-gui-session.sh); the screenshots go to build/windows/screenshots, and with
# --docs also to docs/windows_form.png and docs/windows_entries.png.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
docs=0
if [ "${1:-}" = "--docs" ]; then
  docs=1
elif [ -n "${1:-}" ]; then
  echo "usage: scripts/windows-check.sh [--docs]" >&2
  exit 2
fi

start=$(date +%s)
# Only this check needs Wine, so it is not in the default list.
binrepack_install wine wine64 xvfb xauth twm xdotool imagemagick
scripts/windows-build.sh
binrepack_build_target release binrepack
build_done=$(date +%s)

root=$(pwd)
exe_windows=$root/build/windows/binrepack.exe
exe_linux=$root/build/release/binrepack
work=$(mktemp -d /tmp/binrepack-windows-check.XXXXXX)
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
passes=0
pass() {
  passes=$((passes + 1))
  echo "ok: $*"
}
fail() {
  failures=$((failures + 1))
  echo "FAILED: $*" >&2
}

win() { wine "$exe_windows" "$@"; }
lin() { "$exe_linux" "$@"; }

wine_start=$(date +%s.%N)
version=$(win version)
wine_ready=$(date +%s.%N)
if [ "$version" = "$("$exe_linux" version)" ]; then
  pass "binrepack.exe runs: $version"
else
  fail "binrepack.exe version says '$version'"
fi

# The same session on both builds, in folders named beyond ASCII.
names="dossier été/日本"
for side in windows linux; do
  mkdir -p "$work/$side/$names"
  cp samples/demo.bin "$work/$side/$names/démo.bin"
done
# Runs the session with the tool (win or lin) in its side's folder; fails at the first error.
# Pack runs 8 workers whatever the machine's cores: threads that end after compressing are
# what a two-core machine would not show.
run_session() {
  local side=$1 tool=$2 out=$work/$1
  (
    cd "$work/$side/dossier été" &&
      $tool unpack "日本/démo.bin" >"$out.unpack.out" 2>&1 &&
      $tool list "日本/démo.bin" >"$out.list.out" 2>&1 &&
      $tool list --json "日本/démo.bin" >"$out.json.out" 2>&1 &&
      $tool pack --jobs 8 "日本/démo.bin" >"$out.pack.out" 2>&1 &&
      $tool verify "日本/démo.bin" >"$out.verify.out" 2>&1 &&
      $tool unpack "日本/démo.bin" "日本/dépaqueté" >"$out.unpack2.out" 2>&1
  )
}
if run_session windows win; then pass "unpack, list, pack, verify and unpack again under Wine"; else
  fail "a command failed under Wine: $(cat "$work"/windows.*.out | tail -n 3)"
fi
run_session linux lin || fail "a command of the Linux build failed"
for output in unpack list json pack verify unpack2; do
  if cmp -s "$work/windows.$output.out" "$work/linux.$output.out"; then
    pass "printed output of '$output' is the Linux build's, byte for byte"
  else
    fail "printed output of '$output' differs:"
    diff "$work/windows.$output.out" "$work/linux.$output.out" >&2 || true
  fi
done
if diff -r "$work/windows" "$work/linux" >&2; then
  pass "packed archive, entry files and file lists are the Linux build's, byte for byte ($(stat -c %s "$work/windows/$names/démo.bin") bytes)"
else
  fail "the files written under Wine differ from the Linux build's"
fi

# The codec through standard input and output: binary data passes unchanged.
entry=$work/windows/$names/démo.bin_extract/00002.tim
if win deflate - - <"$entry" >"$work/windows.deflated" &&
  "$exe_linux" deflate - - <"$entry" >"$work/linux.deflated" &&
  cmp -s "$work/windows.deflated" "$work/linux.deflated" &&
  win inflate - - <"$work/windows.deflated" | cmp -s - "$entry"; then
  pass "deflate - - and inflate - - carry binary data as the Linux build does"
else
  fail "deflate or inflate through standard input and output differs from the Linux build"
fi

# An archive that another program holds open cannot be replaced: the error says so, and the
# archive and its folder are as they were.
x86_64-w64-mingw32-gcc-posix -municode -O2 -static scripts/windows-hold-open.c -o "$work/hold-open.exe"
archive=$work/windows/$names/démo.bin
cp "$archive" "$work/before.bin"
fifo=$work/held
mkfifo "$fifo"
wine "$work/hold-open.exe" "$archive" 4 >"$fifo" &
holder=$!
read -r held <"$fifo"
held=${held%$'\r'}  # the holder's standard output is in text mode
status=0
win pack "$archive" >"$work/open.out" 2>"$work/open.err" || status=$?
wait "$holder" || true
if [ "$held" = held ] && [ "$status" -eq 1 ] && grep -q "open in another program" "$work/open.err" &&
  cmp -s "$archive" "$work/before.bin" && [ -z "$(find "$(dirname "$archive")" -name '*.tmp')" ]; then
  pass "pack over an archive held open: exit 1, '$(head -n 1 "$work/open.err")', archive unchanged, no temporary file left"
else
  fail "pack over an archive held open: held=$held status=$status, $(cat "$work/open.err"); unchanged: $(cmp "$archive" "$work/before.bin" && echo yes); left: $(find "$(dirname "$archive")" -name "*.tmp")"
fi

# A read-only archive: on Windows its user may not write it (the read-only attribute, which
# Wine gives a file without write bits, holds for every user), so pack refuses it, naming it,
# before anything changes.
chmod a-w "$archive"
status=0
win pack "$archive" >/dev/null 2>"$work/readonly.err" || status=$?
if [ "$status" -eq 1 ] && grep -q "you may not write it" "$work/readonly.err" &&
  cmp -s "$archive" "$work/before.bin"; then
  pass "pack of a read-only archive: refused ('$(head -n 1 "$work/readonly.err")'), unchanged"
else
  fail "pack of a read-only archive: status $status, $(cat "$work/readonly.err")"
fi
chmod u+w "$archive"

# A patch made on Windows (VCDIFF with its LZMA sections, and PPF) applies with the Linux build
# to the same bytes, and one made on Linux applies on Windows.
cp "$root/samples/demo.bin" "$work/orig.bin"
# 8000 bytes of repeated text in the middle: enough for the VCDIFF's LZMA sections to work.
python3 -c "import sys; d = bytearray(open(sys.argv[1], 'rb').read())
t = (b'the title screen, translated; ' * 300)[:8000]; d[4000:12000] = t
open(sys.argv[2], 'wb').write(d)" "$work/orig.bin" "$work/mod.bin"
status=0
for format in xdelta ppf; do
  # The demo archive is too small for PPF's block check: the undo data is what ties it.
  undo=()
  [ "$format" = ppf ] && undo=(--undo)
  win patch create "${undo[@]}" "$work/orig.bin" "$work/mod.bin" "$work/w.$format" >/dev/null 2>&1 || status=1
  lin patch apply "$work/w.$format" "$work/orig.bin" "$work/w-applied.$format.bin" >/dev/null 2>&1 || status=1
  cmp -s "$work/w-applied.$format.bin" "$work/mod.bin" || status=1
  lin patch create "${undo[@]}" "$work/orig.bin" "$work/mod.bin" "$work/l.$format" >/dev/null 2>&1 || status=1
  win patch apply "$work/l.$format" "$work/orig.bin" "$work/l-applied.$format.bin" >/dev/null 2>&1 || status=1
  cmp -s "$work/l-applied.$format.bin" "$work/mod.bin" || status=1
done
if [ "$status" -eq 0 ]; then
  pass "patches (VCDIFF with LZMA, PPF) made on Windows apply on Linux and the other way, byte for byte"
else
  fail "patches between the Windows and the Linux build"
fi

# Started from a console with no arguments: the usage error, no message box.
status=0
win >/dev/null 2>"$work/noargs.err" || status=$?
if [ "$status" -eq 2 ] && grep -q "A subcommand is required" "$work/noargs.err"; then
  pass "no arguments from a console: exit 2, '$(head -n 1 "$work/noargs.err")'"
else
  fail "no arguments from a console: exit $status, $(cat "$work/noargs.err")"
fi

# Exit statuses as on Linux: 2 for a usage error, 1 for a failure.
status=0
win frobnicate >/dev/null 2>&1 || status=$?
if [ "$status" -eq 2 ]; then pass "unknown command: exit 2"; else fail "unknown command: exit $status"; fi
status=0
win verify "$work/no such file.bin" >/dev/null 2>"$work/missing.err" || status=$?
if [ "$status" -eq 1 ] && grep -q "no such file.bin" "$work/missing.err"; then
  pass "missing archive: exit 1, '$(head -n 1 "$work/missing.err")'"
else
  fail "missing archive: exit $status, $(cat "$work/missing.err")"
fi

# The window, when windows-build.sh built it (BINREPACK_WINDOWS_GUI=0 leaves it out).
gui_exe=$root/build/windows/src/ui/binrepack-gui.exe
if [ -f "$gui_exe" ]; then
  # Its QtTest classes under Wine on the offscreen platform; QtTest's report goes to a file
  # (Wine shows none of it on standard output). One known difference is not counted: it is
  # named below with its reason.
  cmake --build build/windows --target ui_tests -j "$(binrepack_jobs)" >&2
  tests_exe=$root/build/windows/tests/ui/ui_tests.exe
  classes=$(ctest --test-dir build/windows -N -R '^ui\.' | sed -n 's/.*Test *#[0-9]*: ui\.//p')
  known_under_wine=(
    # Wine's fonts make the entries window's smallest width 770 pixels: it cannot be 700.
    "EntriesWindowTest::remembersSizeSplitterAndZoomInItsOwnSection"
  )
  pids=()
  for class in $classes; do
    (cd "$work" && wine "$tests_exe" --class="$class" -platform offscreen \
      -o "$(winepath -w "$work/qtest-$class.txt"),txt" >/dev/null 2>&1) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  for class in $classes; do
    report=$work/qtest-$class.txt
    totals=$(grep -a '^Totals:' "$report" 2>/dev/null || true)
    if [ -z "$totals" ]; then
      fail "the window's tests $class did not finish under Wine"
      continue
    fi
    unexpected=0
    while read -r function; do
      known=0
      for name in "${known_under_wine[@]}"; do
        [ "$function" = "$name" ] && known=1
      done
      if [ "$known" -eq 1 ]; then
        echo "known under Wine: $function"
      else
        unexpected=$((unexpected + 1))
        grep -a -A4 "^FAIL!  : binrepack::$function()" "$report" >&2
      fi
    done < <(sed -n 's/^FAIL!  : binrepack::\([A-Za-z]*::[A-Za-z]*\)().*/\1/p' "$report")
    if [ "$unexpected" -eq 0 ]; then
      pass "the window's tests $class under Wine: $totals"
    else
      fail "the window's tests $class under Wine: $totals"
    fi
  done

  # The window itself under Wine on an X server with a window manager: screenshots of the
  # main form and of the entries window on the demo archive, which must not be blank.
  gui_work=$work/gui
  gui_folder="$gui_work/dossier été"
  mkdir -p "$gui_folder"
  cp "$gui_exe" "$exe_windows" "$gui_folder/"
  cp samples/demo.bin "$gui_folder/demo.bin"
  cat >"$gui_work/twmrc" <<'TWMRC'
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
RandomPlacement
TWMRC
  if WINEDEBUG=-all timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" \
    bash scripts/windows-gui-session.sh "$gui_work" "$gui_folder" >"$gui_work/session.out" 2>&1; then
    for shot in form entries; do
      colours=$(convert-im6.q16 "$gui_work/$shot.png" -format '%k' info: 2>/dev/null || echo 0)
      size=$(identify-im6.q16 -format '%wx%h' "$gui_work/$shot.png" 2>/dev/null || echo none)
      if [ "$colours" -gt 16 ]; then
        mkdir -p build/windows/screenshots
        cp "$gui_work/$shot.png" "build/windows/screenshots/windows_$shot.png"
        [ "$docs" -eq 1 ] && cp "$gui_work/$shot.png" "docs/windows_$shot.png"
        pass "screenshot of the $shot window under Wine: $size, $colours colours (build/windows/screenshots/windows_$shot.png)"
      else
        fail "the screenshot of the $shot window under Wine is blank ($size, $colours colours)"
      fi
    done
    for box in gui-version explorer; do
      seen=$(sed -n "s/^message box: $box: //p" "$gui_work/session.out")
      colours=$(convert-im6.q16 "$gui_work/$box.png" -format '%k' info: 2>/dev/null || echo 0)
      if [ "$seen" = "shown and closed" ] && [ "$colours" -gt 4 ]; then
        pass "message box of $box under Wine: $seen ($colours colours)"
      else
        fail "message box of $box under Wine: ${seen:-not seen}"
      fi
    done
    if grep -q '^File1=.*demo.bin' "$gui_folder/binrepack-gui.ini" 2>/dev/null; then
      pass "the archive given as the argument filled the field, and the settings went beside binrepack-gui.exe"
    else
      fail "no binrepack-gui.ini with the demo archive beside binrepack-gui.exe"
    fi
  else
    fail "the window under Wine: $(tail -n 3 "$gui_work/session.out")"
  fi
fi

end=$(date +%s)
wine_start_seconds=$(awk "BEGIN { printf \"%.1f\", $wine_ready - $wine_start }")
echo "windows-check: build $((build_done - start)) s, Wine start-up (new prefix) ${wine_start_seconds} s, checks $((end - build_done)) s"
echo "windows-check: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
