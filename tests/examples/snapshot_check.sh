#!/usr/bin/env bash
# Runs the snapshot example on the stand-in driver for each pixel format
# (odd sizes included): the PPM it writes must be an image ffmpeg reads at
# the camera's size, and the polling mode must report pictures with rising
# pts and a frame rate.
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for case in yuyv:64x48 nv12:64x48 yu12:64x48 yuyv:33x17 nv12:33x17 yu12:33x17 yu12:1x1; do
  format=${case%%:*}
  size=${case#*:}
  SNAPSHOT_FORMAT=$format SNAPSHOT_SIZE=$size "$program" "$work/$format.ppm" > "$work/out.txt"
  grep -q "^$size " "$work/out.txt"
  probed=$(ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 \
    "$work/$format.ppm")
  if [[ "$probed" != "ppm,${size%x*},${size#*x},rgb24" ]]; then
    echo "$case: ffprobe says $probed" >&2
    exit 1
  fi
  bytes=$(ffmpeg -v error -i "$work/$format.ppm" -f rawvideo -pix_fmt rgb24 - | wc -c)
  if [[ $bytes -ne $(( ${size%x*} * ${size#*x} * 3 )) ]]; then
    echo "$case: ffmpeg decoded $bytes bytes" >&2
    exit 1
  fi
done

SNAPSHOT_FORMAT=nv12 SNAPSHOT_SIZE=32x16 "$program" --seconds 0.5 > "$work/poll.txt"
grep -q "pts      0  32x16 NV12  768 bytes" "$work/poll.txt"
grep -q "pts      5  32x16 NV12" "$work/poll.txt"
grep -Eq "^[0-9]+ pictures in 0\.[0-9]+ s: [0-9.]+ frames per second$" "$work/poll.txt"
echo "snapshot checks passed"
