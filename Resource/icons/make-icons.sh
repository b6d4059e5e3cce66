#!/usr/bin/env bash
# Draws the program's own simple icons (ImageMagick). The PNGs are committed;
# run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")"
c() { convert "$@"; }
blue='#0071BC'; light='#0088CC'; dark='#005A96'

# Title bar background: a soft blue band.
c -size 64x40 gradient:"$light"-"$blue" toolbar.png

# Title bar buttons: white glyphs on transparent, tinted backgrounds by state.
button() { # name glyph-draw background
  c -size 30x30 xc:"$3" -stroke white -strokewidth 2 -fill none -draw "$2" "$1"
}
for state in normal hover pressed; do
  case $state in normal) bg=none;; hover) bg='#FFFFFF33';; pressed) bg='#00000033';; esac
  button close-$state.png "line 10,10 20,20 line 20,10 10,20" "$bg"
  button min-$state.png "line 9,20 21,20" "$bg"
  button about-$state.png "circle 15,15 15,7 line 15,13 15,20 point 15,10" "$bg"
done

# Page tabs: a flat tab with a bottom bar that shows the state.
tab() { # name fill bar
  c -size 120x40 xc:none -fill "$2" -draw "rectangle 0,0 119,39" -fill "$3" -draw "rectangle 0,36 119,39" "$1"
}
tab page-tab-normal.png none none
tab page-tab-hover.png '#E8F1F8' '#0088CC'
tab page-tab-pressed.png '#D0E4F0' "$blue"
tab page-tab-disable.png none '#DDDDDD'

# Combo box arrow.
c -size 10x6 xc:none -fill '#2d3e50' -draw "polygon 0,0 9,0 4,5" down.png

# Logos: a rounded blue badge with a camera lens.
logo() { # name width height
  c -size "$2x$3" xc:none -fill "$blue" -draw "roundrectangle 0,0 $(($2-1)),$(($3-1)) 6,6" \
    -fill white -draw "circle $(($3/2)),$(($3/2)) $(($3/2)),$(($3/5))" \
    -fill "$dark" -draw "circle $(($3/2)),$(($3/2)) $(($3/2)),$(($3/3))" "$1"
}
logo logo.png 120 40
logo logo_sub.png 40 40
logo about-logo.png 48 48

# Message box icons.
c -size 48x48 xc:none -fill "$blue" -draw "circle 24,24 24,2" -fill white \
  -draw "rectangle 21,20 27,38" -draw "circle 24,13 24,9" information.png
c -size 48x48 xc:none -fill '#F0A020' -draw "polygon 24,3 46,44 2,44" -fill white \
  -draw "rectangle 21,16 27,32" -draw "circle 24,38 24,35" warning.png
