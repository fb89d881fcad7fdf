#!/usr/bin/env bash
# Takes docs/window.png: the real window under Xvfb with a small window manager, after an
# unpack of the demo archive driven from the keyboard. Needs xvfb, xauth, twm, xdotool and
# imagemagick (apt-get install xvfb xauth twm xdotool imagemagick) and a built build/release.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top/samples/demo.bin" "$work/"
cat > "$work/session.sh" <<SESSION
#!/usr/bin/env bash
twm >/dev/null 2>&1 &
sleep 1
cd "$work"
"$top/build/release/src/ui/binrepack-gui" >/dev/null 2>&1 &
sleep 2
wid=\$(xdotool search --name "BIN repacker" | head -1)
xdotool windowactivate --sync "\$wid" 2>/dev/null || true
sleep 0.3
xdotool key ctrl+a                       # the archive field has the focus at start
xdotool type --delay 5 "$work/demo.bin"
xdotool key Tab Tab                      # past the log pane to Unpack
sleep 0.2
xdotool key space
sleep 2
import -window root "$work/screen.png"
kill %2 2>/dev/null || true
SESSION
chmod +x "$work/session.sh"
xvfb-run -s "-screen 0 640x480x24" "$work/session.sh"
convert "$work/screen.png" -crop 440x400+102+55 +repage "$top/docs/window.png"
echo "docs/window.png written"
