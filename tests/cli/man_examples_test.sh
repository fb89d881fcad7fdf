#!/usr/bin/env bash
# Runs every command line of the EXAMPLES section of the manual page as written, in order, in a
# temporary folder holding the disc image the examples name: GAME.cue and GAME.bin (made with
# xorriso) whose archive /DATA.BIN is the demo archive, with a stand-in emulator on PATH for run.
#   man_examples_test.sh BINREPACK PAGE DEMO-ARCHIVE
set -u
exe=$1 page=$2 demo=$3
[[ -f $page ]] || { echo "FAIL: no manual page at $page"; exit 1; }
exe=$(realpath "$exe") demo=$(realpath "$demo")

# The lines of the .nf/.fi blocks between .SH EXAMPLES and the next .SH, with the roff escapes
# a command line uses turned back into what the reader sees and pastes.
mapfile -t lines < <(awk '/^\.SH /{inside = ($2 == "EXAMPLES")} inside && /^\.fi/{nf = 0}
                          inside && nf {print} inside && /^\.nf/{nf = 1}' "$page" |
                     sed -e 's/\\-/-/g' -e 's/\\(rs/\\/g' -e 's/\\e/\\/g' -e 's/\\&//g')
if ((${#lines[@]} < 10)); then
  echo "FAIL: only ${#lines[@]} example lines found in $page"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree" "$work/tools"
cp "$demo" "$work/tree/DATA.BIN"
xorriso -as mkisofs -quiet -o "$work/GAME.bin" "$work/tree" 2>"$work/xorriso.log" ||
  { cat "$work/xorriso.log"; echo "FAIL: xorriso"; exit 1; }
printf 'FILE "GAME.bin" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n' \
  >"$work/GAME.cue"
# The emulator the run example names: it notes the image it was given.
cat >"$work/tools/mednafen" <<STANDIN
#!/bin/sh
printf '%s\n' "\$@" > "$work/emulator-ran"
STANDIN
chmod +x "$work/tools/mednafen"
mkdir "$work/bin"
ln -s "$exe" "$work/bin/binrepack"
export PATH="$work/bin:$work/tools:$PATH"

roff_escape='\\[f(*]' # a font change, a named character or a string left in
status=0
for line in "${lines[@]}"; do
  if [[ $line =~ $roff_escape ]]; then
    echo "FAIL: a roff escape left in: $line"
    status=1
    continue
  fi
  if (cd "$work" && bash -e -o pipefail -c "$line") >"$work/out" 2>&1; then
    echo "ok: $line"
  else
    echo "FAIL (exit $?): $line"
    sed 's/^/    /' "$work/out"
    status=1
  fi
done

# run returns once the emulator has started; it notes the image soon after.
for _ in $(seq 100); do [[ -s $work/emulator-ran ]] && break; sleep 0.1; done
if [[ $(cat "$work/emulator-ran" 2>/dev/null) != "$work/GAME-mod.cue" ]]; then
  echo "FAIL: the emulator was not started on $work/GAME-mod.cue (got: $(cat "$work/emulator-ran" 2>/dev/null))"
  status=1
fi
# The patch undone, the archive taken off the image is the one put on it; restore puts it back,
# and the pack after it keeps that as DATA.BIN.orig.
if ! cmp -s "$work/DATA.BIN.orig" "$demo"; then
  echo "FAIL: DATA.BIN.orig is not the archive the image was made with"
  status=1
fi
exit $status
