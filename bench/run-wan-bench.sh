#!/usr/bin/env bash
# The upload over an emulated wide-area link, against two anchors over the same path. Needs root
# (network namespaces and TUN devices); sends nothing beyond the two namespaces it makes.
#
# Two network namespaces, tvxwan-s (tarvex-service) and tvxwan-c (the sender), are joined by a
# packet-level link: tvx_wan_bench link moves each IP packet between their TUN devices half the
# round trip later and drops the given share of them in each direction (this kernel has no
# netem). For each round trip (TVX_WAN_RTTS, default "50 100" ms), loss (TVX_WAN_LOSSES,
# default "0 1" percent) and congestion control (TVX_WAN_CCS, default "bbr reno", set for the
# sender's route to the service, so per socket of that path and never for the machine):
#   bulk: one TCP stream of the bytes (tvx_wan_bench send);
#   saw:  the same with one 512 KiB chunk in flight, each answered by one byte (--stop-and-wait);
#   K=1, K=8: tarvex-upload --config uploading a file of the bytes to tarvex-service
#     --bench-no-digest --window K (0 for K=1: no window declared), transfer phase from the
#     tool's --json event lines (EVENT_UPLOAD_TRANSFER_BEGIN to EVENT_UPLOAD_TRANSFER_END).
# Prints MiB/s and the ratios to the bulk stream and to 512 KiB per round trip (the bound of one
# block in flight). TVX_WAN_MIB (default 64) sets the MiB per run without loss,
# TVX_WAN_LOSS_MIB (default 8) with loss (reno at 1 % and 100 ms moves about 0.2 MiB/s),
# TVX_WAN_ROUNDS (1) the rounds (medians), TVX_JOBS the build's parallelism. The release build is
# used.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
rtts=${TVX_WAN_RTTS:-"50 100"}
losses=${TVX_WAN_LOSSES:-"0 1"}
ccs=${TVX_WAN_CCS:-"bbr reno"}
mib_clean=${TVX_WAN_MIB:-64}
mib_loss=${TVX_WAN_LOSS_MIB:-8}
rounds=${TVX_WAN_ROUNDS:-1}
build="$repo/build/release"
[ "$(id -u)" = 0 ] || { echo "run-wan-bench: needs root" >&2; exit 1; }

(
  cd "$repo"
  cmake --preset release >/dev/null
  cmake --build --preset release -j"${TVX_JOBS:-3}" \
    --target tarvex-upload tarvex-service tvx_wan_bench >/dev/null
)
tool="$build/tools/tarvex-upload/tarvex-upload"
service="$build/service/tool/tarvex-service"
wan="$build/bench/tvx_wan_bench"

ns_s=tvxwan-s
ns_c=tvxwan-c
dev_s=tvxwans
dev_c=tvxwanc
addr_s=10.77.0.1
addr_c=10.77.0.2
work="$(mktemp -d "${TMPDIR:-/tmp}/tvx-wan-XXXXXX")"
link_pid=""
cleanup() {
  if [ -n "$link_pid" ]; then kill "$link_pid" 2>/dev/null || true; wait "$link_pid" 2>/dev/null || true; fi
  for ns in $ns_s $ns_c; do
    if ip netns pids "$ns" >/dev/null 2>&1; then
      for pid in $(ip netns pids "$ns"); do kill "$pid" 2>/dev/null || true; done
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
for ns in $ns_s $ns_c; do
  if ip netns list | grep -qw "$ns"; then
    echo "run-wan-bench: namespace $ns exists already (another run?)" >&2
    trap - EXIT
    rm -rf "$work"
    exit 1
  fi
done
ip netns add $ns_s
ip netns add $ns_c
ip -n $ns_s link set lo up
ip -n $ns_c link set lo up

# link_up RTT_MS LOSS CC: a new link with that delay and loss, CC for the sender's route.
link_up() {
  if [ -n "$link_pid" ]; then kill "$link_pid"; wait "$link_pid" 2>/dev/null || true; fi
  "$wan" link --a $dev_s --b $dev_c --delay-ms "$(awk "BEGIN { print $1 / 2 }")" --loss "$2" \
    >"$work/link.out" &
  link_pid=$!
  for _ in $(seq 1 100); do grep -q ready "$work/link.out" 2>/dev/null && break; sleep 0.02; done
  grep -q ready "$work/link.out" || { echo "run-wan-bench: the link did not start" >&2; exit 1; }
  ip link set $dev_s netns $ns_s
  ip link set $dev_c netns $ns_c
  ip -n $ns_s addr add $addr_s peer $addr_c dev $dev_s
  ip -n $ns_c addr add $addr_c peer $addr_s dev $dev_c
  # The devices' own queue is the link's buffer: deep enough for the bulk stream's window, so
  # that a burst is not dropped before the link sees it.
  ip -n $ns_s link set $dev_s txqueuelen 10000 up
  ip -n $ns_c link set $dev_c txqueuelen 10000 up
  ip -n $ns_c route replace $addr_s/32 dev $dev_c congctl "$3"
  ip -n $ns_s route replace $addr_c/32 dev $dev_s congctl "$3"
}

num() { sed -nE "s/.*\"$1\":(-?[0-9.e+-]+).*/\1/p" | head -n1; }
event_t() { grep -F '"kind":"event"' | grep -F "\"event\":$1," | num t; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"%.4f\", $1 }"; }

# make_file MIB: the file the tool uploads, as many bytes as the streams send.
make_file() {
  mib=$1
  bytes=$((mib * 1048576))
  head -c "$bytes" /dev/urandom >"$work/file.bin"
}

# stream CC [--stop-and-wait]: seconds of one anchor stream.
stream() {
  local ack=""
  [ $# -gt 1 ] && ack=--ack
  ip netns exec $ns_s "$wan" serve --port 9400 $ack >"$work/serve.out" &
  local serve_pid=$!
  for _ in $(seq 1 100); do grep -q ready "$work/serve.out" 2>/dev/null && break; sleep 0.02; done
  ip netns exec $ns_c "$wan" send --host $addr_s --port 9400 --bytes "$bytes" --cc "$1" "${@:2}" |
    num seconds
  wait "$serve_pid" || true
}

# upload WINDOW: seconds of the tool's transfer phase to a new service declaring WINDOW.
upload() {
  rm -rf "$work/service" "$work/client.json"
  mkdir "$work/service"
  TARVEX_SKEY="" ip netns exec $ns_s "$service" --quiet --address $addr_s --bench-no-digest \
    --window "$1" --data-dir "$work/service" --write-config "$work/client.json" \
    --write-login-key >/dev/null &
  local service_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/client.json" ] && break; sleep 0.05; done
  [ -s "$work/client.json" ] || { echo "run-wan-bench: tarvex-service did not start" >&2; exit 1; }
  ip netns exec $ns_c "$tool" --config "$work/client.json" --json "$work/file.bin" \
    >"$work/upload.jsonl" || { echo "run-wan-bench: the upload failed" >&2; exit 1; }
  kill "$service_pid"
  wait "$service_pid" || true
  calc "$(event_t 6 <"$work/upload.jsonl") - $(event_t 4 <"$work/upload.jsonl")"
}

echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); $mib_clean MiB per run" \
  "($mib_loss with loss), $rounds round(s)"
printf '%-4s %-5s %-5s %4s | %8s %8s %8s %8s | %8s %8s %8s | %8s %8s %8s\n' \
  rtt loss cc MiB bulk saw K=1 K=8 "saw/rtt" "K1/rtt" "K8/rtt" "saw/bulk" "K1/bulk" "K8/bulk"
for rtt in $rtts; do
  for loss in $losses; do
    if [ "$loss" = 0 ]; then make_file "$mib_clean"; else make_file "$mib_loss"; fi
    for cc in $ccs; do
      link_up "$rtt" "$loss" "$cc"
      : >"$work/bulk"; : >"$work/saw"; : >"$work/k1"; : >"$work/k8"
      for _ in $(seq 1 "$rounds"); do
        stream "$cc" >>"$work/bulk"
        stream "$cc" --stop-and-wait >>"$work/saw"
        upload 0 >>"$work/k1"
        upload 8 >>"$work/k8"
      done
      rate() { calc "$mib / $(median <"$work/$1")"; }
      bulk=$(rate bulk); saw=$(rate saw); k1=$(rate k1); k8=$(rate k8)
      bound=$(calc "0.5 / ($rtt / 1000)")  # MiB/s of one 512 KiB block per round trip
      printf '%-4s %-5s %-5s %4s | %8.2f %8.2f %8.2f %8.2f | %8.3f %8.3f %8.3f | %8.3f %8.3f %8.3f\n' \
        "$rtt" "$loss%" "$cc" "$mib" "$bulk" "$saw" "$k1" "$k8" \
        "$(calc "$saw / $bound")" "$(calc "$k1 / $bound")" "$(calc "$k8 / $bound")" \
        "$(calc "$saw / $bulk")" "$(calc "$k1 / $bulk")" "$(calc "$k8 / $bulk")"
    done
  done
done
