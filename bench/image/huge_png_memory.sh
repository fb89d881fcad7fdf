#!/usr/bin/env bash
# Peak memory of the commands that read pictures, given PNGs of 65535 x 4096 pixels (261 KB
# each, about 1 GB decoded) beside the demo's TIMs: a picture of another size than its TIM is
# refused from its header, before any decoding. Target: each under 64 MB.
# Usage: bench/image/huge_png_memory.sh [BINREPACK]   (default: build/release/binrepack)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(realpath "${1:-$top/build/release/binrepack}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - <<'PY'
import struct, zlib
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
width, height = 65535, 4096
packer, row, parts = zlib.compressobj(9), b"\0" * (width + 1), []
for _ in range(height):
    parts.append(packer.compress(row))
parts.append(packer.flush())
open("huge.png", "wb").write(b"\x89PNG\r\n\x1a\n" +
    chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
    chunk(b"IDAT", b"".join(parts)) + chunk(b"IEND", b""))
PY
cp "$top/samples/demo.bin" demo.bin
"$exe" unpack demo.bin >/dev/null
for tim in demo.bin_extract/*.tim; do cp huge.png "${tim%.tim}.png"; done
peak() {  # NAME COMMAND...: the peak resident size in MB
  local name=$1
  shift
  /usr/bin/time -v "$@" >/dev/null 2>time.txt || true
  awk -v name="$name" '/Maximum resident/ {printf "%-22s %6.1f MB\n", name, $6 / 1024}' time.txt
}
peak "tim import" "$exe" tim import huge.png demo.bin_extract/00004.tim
peak "images import" "$exe" images import demo.bin_extract
peak "images export" "$exe" images export demo.bin_extract
peak "status" "$exe" status demo.bin
peak "pack" "$exe" pack demo.bin --no-backup
