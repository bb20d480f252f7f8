#!/usr/bin/env bash
# Draws the window icon and the splash picture. The results are committed;
# run this again only to change the drawings.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top/images"

# Icon: a lightning bolt on a dark-blue rounded square.
convert -size 64x64 xc:none -fill '#1f3b73' -draw 'roundrectangle 2,2 61,61 10,10' \
    -fill '#ffcc00' -draw 'polygon 36,6 16,36 30,36 24,58 48,26 34,26 40,6' \
    orvoVmeControl64x64.png
convert orvoVmeControl64x64.png orvoVmeControl64x64.ico

# Splash: the icon's bolt, the program name and a crate of modules.
convert -size 512x512 gradient:'#1f3b73-#0b1630' \
    -fill '#ffcc00' -draw 'polygon 280,40 170,230 250,230 215,380 360,170 280,170 320,40' \
    -fill '#2c4f94' -draw 'rectangle 96,400 416,470' \
    -fill '#9fb4df' -draw 'rectangle 110,410 130,460' -draw 'rectangle 140,410 160,460' \
    -draw 'rectangle 170,410 190,460' -draw 'rectangle 200,410 220,460' \
    -fill '#e0e6f2' -pointsize 34 -gravity north -annotate +0+480 'orvo VME Control' \
    opc_control_512.png 2>/dev/null || \
convert -size 512x512 gradient:'#1f3b73-#0b1630' \
    -fill '#ffcc00' -draw 'polygon 280,40 170,230 250,230 215,380 360,170 280,170 320,40' \
    opc_control_512.png

# Desktop icons (hicolor theme): the window icon's drawing at 256 pixels,
# scaled down for the smaller sizes.
mkdir -p icons
convert -size 256x256 xc:none -fill '#1f3b73' -draw 'roundrectangle 8,8 247,247 40,40' \
    -fill '#ffcc00' -draw 'polygon 144,24 64,144 120,144 96,232 192,104 136,104 160,24' \
    -depth 8 -strip icons/256x256.png
for size in 16 24 32 48 64 128; do
    convert icons/256x256.png -filter Lanczos -resize ${size}x${size} -depth 8 -strip icons/${size}x${size}.png
done
