#!/bin/sh
# The demo download server: nginx on 127.0.0.1 serving the files of a folder under
# "/quenmoor/data/".
#   demo-server.sh start DATADIR PORT RUNDIR [RATE]   starts it in the background
#   demo-server.sh stop RUNDIR                        stops the one started there
# DATADIR holds the archives; RUNDIR receives the configuration, the logs and the process
# number. RATE (for example 2m) limits each download's speed, to watch progress.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
case ${1:-} in
start)
    [ $# -ge 4 ] || { echo "usage: $0 start DATADIR PORT RUNDIR [RATE]" >&2; exit 2; }
    data=$(cd "$2" && pwd) port=$3 run=$4 rate=${5:-}
    mkdir -p "$run/root/quenmoor"
    run=$(cd "$run" && pwd)
    ln -sfn "$data" "$run/root/quenmoor/data"
    user_line=""
    [ "$(id -u)" -ne 0 ] || user_line="user root;"
    extra=""
    [ -z "$rate" ] || extra="limit_rate $rate;"
    sed -e "s|@ROOT@|$run/root|g" -e "s|@RUN@|$run|g" -e "s|@PORT@|$port|g" \
        -e "s|@USER_LINE@|$user_line|" -e "s|@LOCATION_EXTRA@|$extra|" \
        "$here/nginx.conf.in" > "$run/nginx.conf"
    nginx -t -q -p "$run" -c "$run/nginx.conf"
    nohup nginx -p "$run" -c "$run/nginx.conf" > "$run/server.out" 2>&1 &
    echo $! > "$run/server.pid"
    # Ready when it answers.
    i=0
    while ! curl -s -o /dev/null "http://127.0.0.1:$port/"; do
        i=$((i + 1))
        if [ $i -ge 100 ] || ! kill -0 "$(cat "$run/server.pid")" 2>/dev/null; then
            echo "The demo server did not start; see $run/error.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "Demo server: http://127.0.0.1:$port/quenmoor/data/ (files in $data)"
    ;;
stop)
    [ $# -ge 2 ] || { echo "usage: $0 stop RUNDIR" >&2; exit 2; }
    pidfile="$2/server.pid"
    if [ -f "$pidfile" ]; then
        pid=$(cat "$pidfile")
        kill "$pid" 2>/dev/null || true
        # Gone before RUNDIR may be removed: a server still shutting down writes into it.
        i=0
        while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do
            i=$((i + 1))
            sleep 0.05
        done
        rm -f "$pidfile"
    fi
    ;;
*)
    echo "usage: $0 start DATADIR PORT RUNDIR [RATE] | stop RUNDIR" >&2
    exit 2
    ;;
esac
