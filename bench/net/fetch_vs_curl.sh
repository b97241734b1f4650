#!/bin/sh
# Fetches a 200 MiB file from nginx on 127.0.0.1 with the installer's fetcher (FetchToFile)
# and with the curl command line writing the same file, in one run, and prints the wall-time
# ratio (hyperfine) and each one's peak memory (/usr/bin/time).
# Targets: throughput at least 0.9 of curl's; peak memory at most 1.1 x body + 20 MiB.
# Usage: fetch_vs_curl.sh PATH/TO/bench_fetch_file [RUNS]
set -eu
fetcher=$(realpath "$1")
runs=${2:-10}
for tool in /usr/sbin/nginx curl hyperfine /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done

work=$(mktemp -d)
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

body=$((200 * 1024 * 1024))
mkdir -p "$work/www/quenmoor/data" "$work/tmp" "$work/out"
head -c "$body" /dev/urandom > "$work/www/quenmoor/data/big.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=""
[ "$(id -u)" -eq 0 ] && user="user root;"
cat > "$work/nginx.conf" <<CONF
$user
worker_processes 1;
error_log $work/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body; proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi; uwsgi_temp_path $work/tmp/uwsgi; scgi_temp_path $work/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
  sleep 0.05
done
url="http://127.0.0.1:$port/quenmoor/data/big.bin"
out="$work/out/big.bin"

# Both write a new file each run, as the installer does.
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  --prepare "rm -f '$out'" \
  -n curl "curl -s -f -o '$out' '$url'" \
  -n FetchToFile "'$fetcher' '$url' '$out'"
cmp "$out" "$work/www/quenmoor/data/big.bin"

peak() {  # the largest peak RSS (KiB) of three runs of the command
  max=0
  for _ in 1 2 3; do
    rm -f "$out"
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
    kib=$(tail -1 "$work/rss")
    [ "$kib" -gt "$max" ] && max=$kib
  done
  echo "$max"
}
curl_kib=$(peak curl -s -f -o "$out" "$url")
fetch_kib=$(peak "$fetcher" "$url" "$out")

python3 - "$work/times.json" "$body" "$curl_kib" "$fetch_kib" <<'PY'
import json, os, sys
times = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
body, curl_kib, fetch_kib = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
mib = 1024 * 1024
curl_s, fetch_s = times["curl"]["mean"], times["FetchToFile"]["mean"]
ratio = curl_s / fetch_s
median_ratio = times["curl"]["median"] / times["FetchToFile"]["median"]
cpu = {k: v["user"] + v["system"] for k, v in times.items()}
limit = 1.1 * body + 20 * mib
peak = fetch_kib * 1024
print()
print(f"body                      {body / mib:.0f} MiB from nginx on 127.0.0.1")
print(f"wall time, mean           curl {curl_s:.3f} s ({body / mib / curl_s:.0f} MiB/s), "
      f"FetchToFile {fetch_s:.3f} s ({body / mib / fetch_s:.0f} MiB/s)")
print(f"throughput vs curl        {ratio:.2f} on the means, {median_ratio:.2f} on the medians "
      f"(target >= 0.90: {'met' if ratio >= 0.9 else 'MISSED'})")
print(f"CPU time (user+system)    curl {cpu['curl']:.3f} s, FetchToFile {cpu['FetchToFile']:.3f} s")
print(f"load average              {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs (a busy machine spreads the times)")
print(f"peak memory               curl {curl_kib / 1024:.1f} MiB, FetchToFile {peak / mib:.1f} MiB "
      f"= {peak / body:.3f} x body")
print(f"memory limit              1.1 x body + 20 MiB = {limit / mib:.1f} MiB "
      f"({'met' if peak <= limit else 'MISSED'})")
PY
