#!/bin/bash
# Remakes the editors' PNGs of this folder from the demo archive's TIMs, with the real tools:
# ImageMagick (/usr/bin/convert-im6.q16), optipng and, when it is installed, GIMP in batch mode.
# Each picture is the PNG `binrepack tim export` writes for a TIM (NN = entry, pP = palette),
# opened and saved again by a tool as a modder would, with the recipe its name tells:
#
#   NN[pP]_im_plain       convert IN OUT (the tool's own palette order, unused entries dropped)
#   NN[pP]_im_colors16    convert IN -colors 16 OUT
#   NN[pP]_im_png8        convert IN PNG8:OUT
#   NN[pP]_im_depth16     convert IN PNG64:OUT (RGBA, 16 bits a channel)
#   NN[pP]_im_grey        convert IN -colorspace Gray OUT (an edit: every colour changes)
#   NN[pP]_im_grey16      convert IN -colorspace Gray -depth 16 OUT (the same, 16-bit grey)
#   NN[pP]_im_interlaced  convert IN -interlace PNG OUT
#   NN[pP]_im_gama        convert IN -set gamma 0.45455 OUT (a gAMA chunk; every re-save of
#                         this ImageMagick writes gAMA and cHRM, none here writes sRGB)
#   NN[pP]_im_iccp        convert IN -profile ghostscript's srgb.icc OUT (an iCCP chunk)
#   NN[pP]_im_strip       convert IN -strip OUT (text chunks dropped too)
#   NN[pP]_im_rgb         convert IN -alpha off PNG24:OUT (no alpha: transparency lost)
#   NN[pP]_im_dot         convert IN -fill '#ff0000' -draw 'point 3,3' OUT (one new colour)
#   NN[pP]_optipng        optipng -strip all (text chunks dropped, palette rewritten)
#   NN[pP]_gimp_plain     GIMP: open, export (text chunks dropped)
#   NN[pP]_gimp_rgb       GIMP: open, Image > Mode > RGB, export
#
# The source TIMs are copied into sources/. GIMP 2.10 in batch mode (gimp -i -b) takes about 3
# seconds for its six pictures.
#
# Usage: make.sh BINREPACK [DEMO.BIN]   (run from anywhere; writes beside this script)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binrepack=$(realpath "$1")
demo=$(realpath "${2:-$here/../../../samples/demo.bin}")
convert=/usr/bin/convert-im6.q16
icc=/usr/share/color/icc/ghostscript/srgb.icc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$demo" "$work/demo.bin"
"$binrepack" unpack "$work/demo.bin" >/dev/null
src=$work/demo.bin_extract
# The TIMs the pictures come from, for the tests.
mkdir -p "$here/sources"
for entry in 00001 00004 00008 00009; do cp "$src/$entry.tim" "$here/sources/"; done
export_png() {  # NAME ENTRY PALETTE
  "$binrepack" tim export "$src/$2.tim" "$work/$1.png" --palette "$3" >/dev/null
}
export_png 09 00009 0
export_png 09p1 00009 1
export_png 04 00004 0
export_png 08 00008 0
export_png 01 00001 0

im() {  # SOURCE RECIPE ARGS... (OUT given as the last argument by the recipe)
  local source=$1 recipe=$2
  shift 2
  "$convert" "$work/$source.png" "$@"
}
for s in 09 09p1; do
  im $s plain "$here/${s}_im_plain.png"
  im $s colors16 -colors 16 "$here/${s}_im_colors16.png"
  im $s png8 "PNG8:$here/${s}_im_png8.png"
  im $s depth16 "PNG64:$here/${s}_im_depth16.png"
  im $s interlaced -interlace PNG "$here/${s}_im_interlaced.png"
  im $s gama -set gamma 0.45455 "$here/${s}_im_gama.png"
  im $s iccp -profile "$icc" "$here/${s}_im_iccp.png"
  im $s strip -strip "$here/${s}_im_strip.png"
  im $s rgb -alpha off "PNG24:$here/${s}_im_rgb.png"
  im $s dot -fill '#ff0000' -draw 'point 3,3' "$here/${s}_im_dot.png"
done
im 09p1 grey -colorspace Gray "$here/09p1_im_grey.png"
im 09p1 grey16 -colorspace Gray -depth 16 "$here/09p1_im_grey16.png"
for s in 04 08 01; do
  im $s plain "$here/${s}_im_plain.png"
  im $s rgb -alpha off "PNG24:$here/${s}_im_rgb.png"
done
im 01 depth16 "PNG64:$here/01_im_depth16.png"
im 04 dot -fill '#ff0000' -draw 'point 3,3' "$here/04_im_dot.png"

for s in 09p1 04; do
  cp "$work/$s.png" "$here/${s}_optipng.png"
  optipng -quiet -strip all "$here/${s}_optipng.png"
done

if command -v gimp >/dev/null; then
  script=""
  for s in 09p1 04 08; do
    for recipe in plain rgb; do
      convert_step=""
      [ "$recipe" = rgb ] && convert_step="(gimp-image-convert-rgb image)"
      script+="(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$work/$s.png\" \"in\")))
                      (drawable 0))
                 $convert_step
                 (set! drawable (car (gimp-image-get-active-drawable image)))
                 (file-png-save2 RUN-NONINTERACTIVE image drawable \"$here/${s}_gimp_$recipe.png\"
                                 \"out\" 0 9 0 0 0 0 0 0 0)
                 (gimp-image-delete image))
"
    done
  done
  printf '%s(gimp-quit 0)\n' "$script" | gimp -i -n -d -f -b - >/dev/null 2>&1
else
  echo "make.sh: no GIMP here; its pictures are kept as they are" >&2
fi
ls "$here"/*.png | wc -l
