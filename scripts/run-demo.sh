#!/bin/sh
# Runs the installer against the bundled demo download server: installs what is missing,
# builds the installer and the demo, starts the demo server on 127.0.0.1 and opens the
# installer. Without a display ($DISPLAY empty) it runs the same installer under Xvfb,
# drives one whole installation with the default answers, saves a screenshot of every
# step and says where the product was installed.
#   scripts/run-demo.sh [SCREENSHOT_DIR]    (default: build/default/demo-screenshots)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
cmake --preset default -DKORV_BUILD_APP=ON >/dev/null
cmake --build --preset default --target AutoLoad korvane-demo-drive korvane_demo_archives

build="$root/build/default"
url=$(sed -n 's/^KORV_BASE_URL:STRING=//p' "$build/CMakeCache.txt")
port=$(printf '%s\n' "$url" | sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p')
if [ -z "$port" ]; then
    echo "This build downloads from $url, not from the demo server; nothing to run." >&2
    exit 1
fi
run="$build/demo-server"
demo/demo-server.sh stop "$run"
demo/demo-server.sh start "$build/demo/data" "$port" "$run"
trap 'demo/demo-server.sh stop "$run"' EXIT INT TERM

if [ -n "${DISPLAY:-}" ]; then
    "$build/app/AutoLoad"
else
    shots=${1:-"$build/demo-screenshots"}
    rm -rf "$shots"
    mkdir -p "$shots"
    shots=$(cd "$shots" && pwd)
    echo "No display: installing under Xvfb with the default answers."
    xvfb-run -a -s "-screen 0 1024x768x24" "$build/demo/korvane-demo-drive" --shots "$shots"
fi
