#!/usr/bin/env bash
# Takes the pictures of the window in docs/: the real program under Xvfb with a small window
# manager (twm), driven from the keyboard.
#   docs/window.png          the main form after an unpack of the demo archive
#   docs/window_menu.png     the same with its Entries menu open
#   docs/entries_window.png  the entries window on the demo archive: entry 9, a 4-bit TIM with
#                            two palettes, at 4x
# Needs xvfb, xauth, twm, xdotool, x11-utils and imagemagick and a built build/release.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top/samples/demo.bin" "$work/"
# A copy of the program keeps its settings file beside it, in the temporary folder.
cp "$top/build/release/src/ui/binrepack-gui" "$work/"
# The entries window opens at a size that shows the table and the picture, zoomed 4x.
printf '[EntriesWindow]\r\nWidth=1240\r\nHeight=560\r\nSplitter=800,420\r\nZoom=4\r\n' \
  > "$work/binrepack-gui.ini"
cat > "$work/twmrc" <<'TWMRC'
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
RandomPlacement
UsePPosition "on"
TWMRC
cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
work=$1
# The frame twm put around a window: its geometry as WxH+X+Y.
frame_of() {
  local frame
  frame=$(xwininfo -tree -id "$1" | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
  xwininfo -id "$frame" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h "+" x "+" y}'
}
LC_ALL=C twm -f "$work/twmrc" >/dev/null 2>&1 &
sleep 1
cd "$work"
QT_QPA_PLATFORM=xcb ./binrepack-gui >/dev/null 2>&1 &
sleep 2
wid=$(xdotool search --onlyvisible --name "BIN repacker" | head -1)
xdotool mousemove --window "$wid" 300 330
sleep 0.3
xdotool key ctrl+a                       # the archive field has the focus at start
xdotool type --delay 5 "$work/demo.bin"
xdotool key Tab Tab                      # past the log pane to Unpack
sleep 0.2
xdotool key space
sleep 2
frame=$(frame_of "$wid")
import -window root -crop "$frame" +repage "$work/window.png"
xdotool key alt+e                        # the Entries menu
sleep 0.7
import -window root -crop "$frame" +repage "$work/window_menu.png"
xdotool key Escape
sleep 0.3
xdotool key ctrl+e
sleep 2
entries=$(xdotool search --onlyvisible --name "^Entries" | head -1)
xdotool mousemove --window "$entries" 100 120
xdotool click 1                          # the first entry, in the table
xdotool key ctrl+End Home                # the last one, entry 9: the TIM with two palettes
sleep 1.5
import -window root -crop "$(frame_of "$entries")" +repage "$work/entries_window.png"
kill %2 2>/dev/null || true
SESSION
chmod +x "$work/session.sh"
xvfb-run -a -s "-screen 0 1280x800x24" "$work/session.sh" "$work"
for picture in window window_menu entries_window; do
  cp "$work/$picture.png" "$top/docs/$picture.png"
  echo "docs/$picture.png written"
done
