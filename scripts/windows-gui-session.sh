#!/usr/bin/env bash
# The window under Wine, driven as a user would, for scripts/windows-check.sh (run inside
# xvfb-run, with WINEPREFIX set): twm, binrepack-gui.exe started on the demo archive (its path
# as the only argument, as when the archive is dropped onto the program), Unpack, the entries
# window with the last entry selected, screenshots of both (form.png, entries.png in WORK),
# then File > Quit, which saves the settings.
# Then the message boxes: binrepack-gui.exe --version, and binrepack.exe started in a console
# of its own with no arguments (as Explorer starts it), each answered with Enter (or a click on
# OK when the focus is elsewhere); the lines
# "message box: ..." tell what was seen.
#   scripts/windows-gui-session.sh WORK FOLDER   (FOLDER holds binrepack-gui.exe, binrepack.exe
#                                                 and demo.bin)
set -u
gui_work=$1 gui_folder=$2
LC_ALL=C twm -f "$gui_work/twmrc" >"$gui_work/twm.log" 2>&1 &
sleep 1
find_window() {  # $1: a part of the title
  local wid="" _
  for _ in $(seq 120); do
    wid=$(timeout 5 xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$wid" ] && break
    sleep 0.5
  done
  echo "$wid"
}
click() {  # $1: window, $2 $3: where in it
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.3
  xdotool click 1
}
wine "$gui_folder/binrepack-gui.exe" "$(winepath -w "$gui_folder/demo.bin")" >"$gui_work/gui.log" 2>&1 &
gui_pid=$!
form=$(find_window "BIN repacker")
[ -n "$form" ] || { echo "no main window"; exit 1; }
sleep 3
# Unpack (the upper button, at the designed layout's place).
click "$form" 388 40
sleep 4
import -window "$form" "$gui_work/form.png"
# Entries > Browse entries..., through the menu's keys.
xdotool windowfocus --sync "$form" 2>/dev/null || true
xdotool key --window "$form" alt+e
sleep 1
xdotool key b
entries=$(find_window "Entries - demo.bin")
[ -n "$entries" ] || { echo "no entries window"; exit 1; }
sleep 3
# The last entry (a 4-bit TIM with two palettes), so that the preview shows it.
click "$entries" 100 259
sleep 2
import -window "$entries" "$gui_work/entries.png"
# Alt+F4 closes the entries window (it lies over the main form); then File > Quit (Ctrl+Q)
# in the main form, which saves the settings.
xdotool key --window "$entries" alt+F4
sleep 2
click "$form" 200 200
xdotool key --window "$form" ctrl+q
for _ in $(seq 60); do
  kill -0 "$gui_pid" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$gui_pid" 2>/dev/null; then
  echo "the window did not close on Ctrl+Q"
  import -window root "$gui_work/left-open.png"
fi

# A message box of the program $1 (title $2, started by the rest): shown, then closed by Enter,
# and the program ends.
message_box() {
  local name=$1 title=$2 wid="" pid _
  shift 2
  "$@" >"$gui_work/$name.log" 2>&1 &
  pid=$!
  for _ in $(seq 60); do
    wid=$(timeout 5 xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
    [ -n "$wid" ] && break
    sleep 0.5
  done
  if [ -z "$wid" ]; then
    echo "message box: $name: none"
    return
  fi
  sleep 1
  import -window "$wid" "$gui_work/$name.png"
  # twm gives the focus to the window under the pointer.
  xdotool mousemove --window "$wid" 20 20
  sleep 0.5
  xdotool key Return
  sleep 1
  # When the focus did not reach it: a click on OK (centred at its foot).
  if timeout 5 xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; then
    local width height
    eval "$(xdotool getwindowgeometry --shell "$wid" | grep -E '^(WIDTH|HEIGHT)=')"
    width=$WIDTH height=$HEIGHT
    click "$wid" $((width / 2)) $((height - 15))
  fi
  for _ in $(seq 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  if timeout 5 xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; then
    echo "message box: $name: shown, still open after Enter"
  elif kill -0 "$pid" 2>/dev/null; then
    echo "message box: $name: shown and closed, the program still running"
  else
    echo "message box: $name: shown and closed"
  fi
}
message_box gui-version binrepack-gui wine "$gui_folder/binrepack-gui.exe" --version
message_box explorer binrepack wineconsole "$gui_folder/binrepack.exe"
wineserver -k
