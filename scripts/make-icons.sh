#!/usr/bin/env bash
# Draws the PNG icons of every usual size from the scalable icon, into the
# hicolor tree under packaging/icons. Run it after changing the SVG and commit
# the PNGs: the build only installs them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
pellix_install_packages "${PELLIX_ICON_PACKAGES[@]}"
icons=packaging/icons/hicolor
svg=$icons/scalable/apps/org.pellix.Messenger.svg
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$icons/${size}x${size}/apps"
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$icons/${size}x${size}/apps/org.pellix.Messenger.png" "$svg"
done
echo "Icons written under $icons"
