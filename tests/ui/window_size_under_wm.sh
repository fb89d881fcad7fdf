#!/usr/bin/env bash
# Opens, closes and reopens the window under a real X server with a window manager (twm) and
# checks that it comes back with the same outer size (saved as Form4_Width and Form4_Height,
# frame and menu bar included) and the same client size every time. Exits 77 (skipped) when a
# tool is missing. Usage: window_size_under_wm.sh PATH-TO-binrepack-gui
set -euo pipefail
gui=$1
for tool in xvfb-run twm xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/common.sh installs it)"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the program keeps its settings file beside it, in the temporary folder.
cp "$gui" "$work/binrepack-gui"
# The server's built-in font only: a machine without X font packages runs twm too.
cat > "$work/twmrc" <<'TWMRC'
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
RandomPlacement
TWMRC
cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
work=$1
LC_ALL=C twm -f "$work/twmrc" >"$work/twm.log" 2>&1 &
twm_pid=$!
# The window's id in hex, its parent's and the root's, from xwininfo.
field() { xwininfo -tree -id "$1" 2>/dev/null | sed -n "s/.*$2 window id: \(0x[0-9a-f]*\).*/\1/p"; }
for run in 1 2 3 4; do
  QT_QPA_PLATFORM=xcb "$work/binrepack-gui" >"$work/gui$run.log" 2>&1 &
  pid=$!
  wid=""
  for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --name "BIN repacker" 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  if [ -z "$wid" ]; then echo "run $run: no window"; kill "$pid"; exit 1; fi
  # Waits until the window manager has framed the window (its parent is no longer the root)
  # and the window has taken its restored size (the same geometry on three looks in a row).
  geometry="" same=0
  for _ in $(seq 200); do
    parent=$(field "$wid" Parent)
    now=$(xdotool getwindowgeometry "$wid" 2>/dev/null | sed -n 's/.*Geometry: //p')
    if [ -n "$parent" ] && [ "$parent" != "$(field "$wid" Root)" ] && [ "$now" = "$geometry" ]; then
      same=$((same + 1))
      [ "$same" -ge 2 ] && break
    else
      same=0
    fi
    geometry=$now
    sleep 0.05
  done
  if [ "$same" -lt 2 ]; then
    echo "run $run: the window was not framed with a steady size"
    kill -0 "$twm_pid" 2>/dev/null || { echo "twm is not running:"; cat "$work/twm.log"; }
    kill "$pid"
    exit 1
  fi
  echo "run $run client $geometry"
  xdotool mousemove --window "$wid" 200 200
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key ctrl+q
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then echo "run $run: the window did not close"; kill "$pid"; exit 1; fi
  width=$(sed -n 's/^Form4_Width=\([0-9-]*\).*/\1/p' "$work/binrepack-gui.ini")
  height=$(sed -n 's/^Form4_Height=\([0-9-]*\).*/\1/p' "$work/binrepack-gui.ini")
  echo "run $run saved ${width}x${height}"
done
SESSION
chmod +x "$work/session.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$work/session.sh" "$work" >"$work/out.txt" 2>&1 || {
  cat "$work/out.txt"
  exit 1
}
cat "$work/out.txt"
mapfile -t clients < <(sed -n 's/^run [0-9] client //p' "$work/out.txt")
mapfile -t saved < <(sed -n 's/^run [0-9] saved //p' "$work/out.txt")
if [ "${#clients[@]}" -ne 4 ] || [ "${#saved[@]}" -ne 4 ]; then
  echo "FAIL: expected four runs"
  exit 1
fi
status=0
for i in 1 2 3; do
  if [ "${clients[$i]}" != "${clients[0]}" ]; then
    echo "FAIL: client size ${clients[$i]} at start $((i + 1)), ${clients[0]} at the first"
    status=1
  fi
  if [ "${saved[$i]}" != "${saved[0]}" ]; then
    echo "FAIL: saved outer size ${saved[$i]} after start $((i + 1)), ${saved[0]} after the first"
    status=1
  fi
done
# The outer size holds the frame: larger than the client area, or the test saw no frame.
read -r cw ch <<<"$(echo "${clients[0]}" | tr 'x' ' ')"
read -r ow oh <<<"$(echo "${saved[0]}" | tr 'x' ' ')"
if [ "$ow" -le "$cw" ] || [ "$oh" -le "$ch" ]; then
  echo "FAIL: outer ${saved[0]} is not larger than the client area ${clients[0]}: no frame seen"
  status=1
fi
[ "$status" -eq 0 ] && echo "same outer and client size at every start"
exit "$status"
