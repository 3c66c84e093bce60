#!/usr/bin/env bash
# Voicemail deposits at once against ffmpeg recording the same voice, in one
# run inside a network namespace with only loopback.
#
# DEPOSITS callers (extensions 10001 on) call mailbox 20001, whose extension
# never registers, so the mailbox answers. Each skips the greeting with "#",
# waits LEAD_MS ms for the beep to end and then plays the same capture file
# (a 440 Hz tone, PCMU, SECONDS s) into its call and hangs up. Like desk
# phones they offer telephone-events, so the mailbox listens for no in-band
# digits. sipp sets the calls up at RATE a second, so after DEPOSITS / RATE s all of them are
# recording at once. Beside them, in the same run, as many ffmpeg processes
# each record one RTP stream to a WAV file: a second sipp plays the same
# capture file to them at the same rate (a sipp "front" answers its calls
# with each ffmpeg's port, since ffmpeg speaks no SIP).
#
# Printed: the disk's write rate (dd with fdatasync in the work folder) next
# to what both recorders write; for each recorder the recordings that hold
# the tone, the 20 ms frames missing from them (bench/mailbox_deposits.py
# frames), and the CPU and memory per recording. For vantrel the CPU is the
# whole process's from the first INVITE until every message row is marked
# available (the engine reported its file written), the memory its peak
# resident size above the one before the calls. For ffmpeg the CPU of each
# process (GNU time) summed, and the proportional resident size of all of
# them (shared library pages split among the processes) half way through
# the voice; each one's peak resident size is printed beside it. Also the
# datagrams dropped at full receive buffers in the namespace, and by program
# (the callers' sipp reads none of the audio sent back to it, so its drops
# say nothing about the recordings). The load average is printed as well: the machine may be shared, and both recorders
# and both sipp senders run at once on it. The full run starts 512 ffmpeg
# processes beside the server (about 7 MB proportional memory each): give it
# an otherwise idle machine, or the figures measure the machine's queue.
#
# Run as root from the checkout:
#   bash bench/mailbox_deposits.sh
# A short run that only shows the script works:
#   DEPOSITS=20 SECONDS_OF_VOICE=5 bash bench/mailbox_deposits.sh
#
# Environment: DEPOSITS (512: the engine's call legs, one per deposit),
# SECONDS_OF_VOICE (60), RATE (100; below 200 a second), LEAD_MS (3000),
# FFMPEG (1: 0 leaves ffmpeg out), PROMPT_SET (the made prompt set, for the
# greeting and the beep; default build/prompt_set), WORK_DIR_PARENT,
# VANTREL, KEEP (see sip_load.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

DEPOSITS=${DEPOSITS:-512}
SECONDS_OF_VOICE=${SECONDS_OF_VOICE:-60}
RATE=${RATE:-100}
LEAD_MS=${LEAD_MS:-3000}
FFMPEG=${FFMPEG:-1}
PROMPT_SET=${PROMPT_SET:-$PWD/build/prompt_set}
CLIENTS=1 SECONDS_PER_RATE=1 ATTEMPTS=1 RATES=1
namespace=vantrel_mailbox_bench
caller_port=25061
sender_port=25062
front_port=5080
ffmpeg_base=30000
# A message leaves out its last 120 ms, 12 frames of 10 ms (the delay line
# that drops the click of the key ending it): the tone's end by design.
vantrel_trim_samples=960

if [ "$DEPOSITS" -gt 512 ]; then
  echo "DEPOSITS above the engine's 512 call legs" >&2
  exit 1
fi
command -v ffmpeg >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ffmpeg; }

probe() {
  in_ns sipp -sf bench/sipp-options.xml -s probe -m 1 -r 1 -nr -recv_timeout 500 -timeout 3 \
    -i 127.0.0.1 -p 25060 127.0.0.1:"$1" >/dev/null 2>&1
}
source bench/sip_load.sh

ffmpeg_pids=()
front_pid=
stop_peers() {
  [ ${#ffmpeg_pids[@]} -eq 0 ] || kill "${ffmpeg_pids[@]}" 2>/dev/null || true
  [ -z "$front_pid" ] || kill $(family "$front_pid") 2>/dev/null || true
  ffmpeg_pids=()
  front_pid=
}
trap 'stop_peers; cleanup' EXIT

dir=$work/vantrel
{
  for i in $(seq 1 "$DEPOSITS"); do echo "$((10000 + i)) pw$((10000 + i))-Mb"; done
  echo "20001 pw20001-Mb"
} >"$work/accounts.txt"
write_accounts "$dir" "$work/kamailio_db" <"$work/accounts.txt"
# No recording limit and room for every message.
sed -i "s|</row>|<max_mb_duration>$((SECONDS_OF_VOICE * 3))</max_mb_duration></row>|" "$dir/domains/1.xml"
sed -i "s|</row>|<mb_size>$((DEPOSITS + 10))</mb_size></row>|" "$dir/extensions/$((DEPOSITS + 1)).xml"
if [ -d "$PROMPT_SET/audio_en" ] && [ -e "$PROMPT_SET/audio_moh/mb_beep.wav" ]; then
  cp -r "$PROMPT_SET/audio_en" "$PROMPT_SET/audio_moh" "$dir/"
else
  echo "no prompt set in $PROMPT_SET (make it with: ninja -C build prompt_set)" >&2
  exit 1
fi

python3 bench/mailbox_deposits.py pcap "$work/voice.pcap" "$SECONDS_OF_VOICE" 440
talk_ms=$((SECONDS_OF_VOICE * 1000 + 1000))
for scenario in mailbox-depositor recorder-sender; do
  sed -e "s|LEAD_MS|$LEAD_MS|" -e "s|TALK_MS|$talk_ms|" -e "s|PCAP_FILE|$work/voice.pcap|" \
    "bench/sipp-$scenario.xml" >"$work/$scenario.xml"
done
{
  echo SEQUENTIAL
  for i in $(seq 1 "$DEPOSITS"); do
    echo "$((10000 + i)) 20001" | awk '{ printf "%d;[authentication username=%d password=pw%d-Mb];%s;\n", $1, $1, $1, $2 }'
  done
} >"$work/depositors.csv"
{
  echo SEQUENTIAL
  for i in $(seq 1 "$DEPOSITS"); do echo "$((ffmpeg_base + 2 * i));"; done
} >"$work/senders.csv"

# The disk under the work folder: what it takes in a second, synced.
disk_mb_s=$(dd if=/dev/zero of="$work/disk_probe" bs=1M count=256 conv=fdatasync 2>&1 |
  awk '/copied/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9.,]+$/ && $(i + 1) ~ /^[MG]B\/s$/) { v = $i; sub(",", ".", v); print ($(i + 1) == "GB/s") ? v * 1000 : v } }')
rm -f "$work/disk_probe"

run_seconds=$((SECONDS_OF_VOICE + DEPOSITS / RATE + 120))
start_vantrel "$dir" "<out_of_dialog_options>true</out_of_dialog_options><max_udp_invite>0</max_udp_invite><performance_limit>0</performance_limit>"
wait_for_answer 5060

# The proportional resident size (shared pages split among their users) of
# the ffmpeg processes, summed, in kB.
ffmpeg_pss_kb() {
  for p in "${ffmpeg_pids[@]}"; do
    for q in $(family "$p"); do
      if [ "$(cat /proc/"$q"/comm 2>/dev/null)" = ffmpeg ]; then
        awk '/^Pss:/ { print $2 }' /proc/"$q"/smaps_rollup 2>/dev/null || true
      fi
    done
  done | awk '{ sum += $1 } END { print sum + 0 }'
}
# ffmpeg's CPU seconds and peak resident kB summed over its processes, as
# GNU time wrote them when each ended: "seconds kB processes".
ffmpeg_usage() {
  cat "$work"/ffmpeg/*.time 2>/dev/null | awk 'NF == 3 && $1 ~ /^[0-9.]+$/ { cpu += $1 + $2; kb += $3; n++ } END { print cpu + 0, kb + 0, n + 0 }'
}
messages_available() {
  { grep -l '<avail>true</avail>' "$dir"/messages/*.xml 2>/dev/null || true; } | wc -l
}

if [ "$FFMPEG" != 0 ]; then
  mkdir -p "$work/ffmpeg"
  ffmpeg_wait=$((DEPOSITS / RATE + LEAD_MS / 1000 + 10))
  for i in $(seq 1 "$DEPOSITS"); do
    printf 'v=0\no=- 0 0 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio %d RTP/AVP 0\na=rtpmap:0 PCMU/8000\n' \
      $((ffmpeg_base + 2 * i)) >"$work/ffmpeg/$i.sdp"
    # GNU time gives each ffmpeg's CPU and peak memory when it ends. ffmpeg
    # waits for packets at most listen_timeout s: it ends that long after
    # its sender's last packet and WAV file is then whole.
    in_ns /usr/bin/time -f "%U %S %M" -o "$work/ffmpeg/$i.time" ffmpeg -nostdin -loglevel error -threads 1 \
      -protocol_whitelist file,udp,rtp -listen_timeout "$ffmpeg_wait" -i "$work/ffmpeg/$i.sdp" -c:a pcm_s16le \
      -y "$work/ffmpeg/$i.wav" >"$work/ffmpeg/$i.log" 2>&1 &
    ffmpeg_pids+=($!)
  done
  in_ns sipp -sf bench/sipp-recorder-front.xml -i 127.0.0.1 -p "$front_port" -nostdin -trace_err \
    -error_file "$work/front_errors.log" >"$work/front.out" 2>&1 &
  front_pid=$!
  sleep 1
fi

# InDatagrams and RcvbufErrors of the namespace's UDP counters.
udp_counters() {
  in_ns awk '/^Udp:/ { if (!h) { for (i = 2; i <= NF; i++) c[$i] = i; h = 1 } else print $c["InDatagrams"], $c["RcvbufErrors"] }' /proc/net/snmp
}
# Datagrams each program's open UDP sockets have dropped so far (a socket's
# count goes with it when its call ends, hence sampled during the voice).
socket_drops() {
  in_ns ss -uampnH | awk '/users:/ { match($0, /users:\(\("[^"]*"/); name = substr($0, RSTART + 9, RLENGTH - 10); next }
    /skmem:/ { match($0, /,d[0-9]+\)/); d[name] += substr($0, RSTART + 2, RLENGTH - 3) }
    END { for (n in d) printf "%s %d; ", n, d[n] }'
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
rss_before=$(resident_kb "$server_pid")
udp_before=$(udp_counters)
ticks_before=$(cpu_ticks "$server_pid")
touch "$work/sampling"
sample_peak "$server_pid" &
sampler_pid=$!
start=$(date +%s.%N)
in_ns sipp -aa -sf "$work/mailbox-depositor.xml" -inf "$work/depositors.csv" -auth_uri 20001@pbx.example.test \
  -m "$DEPOSITS" -r "$RATE" -l "$DEPOSITS" -recv_timeout 30000 -timeout "$run_seconds" \
  -nostdin -mi 127.0.0.1 -mp 40000 -trace_err -error_file "$work/depositor_errors.log" -i 127.0.0.1 \
  -p "$caller_port" 127.0.0.1:5060 >"$work/depositors.out" 2>&1 &
depositors_pid=$!
senders_pid=
if [ "$FFMPEG" != 0 ]; then
  in_ns sipp -aa -sf "$work/recorder-sender.xml" -inf "$work/senders.csv" -m "$DEPOSITS" -r "$RATE" -l "$DEPOSITS" \
    -recv_timeout 30000 -timeout "$run_seconds" -nostdin -mi 127.0.0.1 -mp 45000 \
    -trace_err -error_file "$work/sender_errors.log" -i 127.0.0.1 -p "$sender_port" 127.0.0.1:"$front_port" \
    >"$work/senders.out" 2>&1 &
  senders_pid=$!
fi
# The load half way through the voice after the last call was set up.
sleep $((DEPOSITS / RATE + LEAD_MS / 1000 + SECONDS_OF_VOICE / 2))
load_during=$(cut -d' ' -f1-3 /proc/loadavg)
drops_during=$(socket_drops)
ffmpeg_pss=0
[ "$FFMPEG" = 0 ] || ffmpeg_pss=$(ffmpeg_pss_kb)
wait "$depositors_pid" || true
# Every stored message's file written.
ok=$(awk -F'|' '/Successful call/ { ok = $3 } END { print ok + 0 }' "$work/depositors.out")
for _ in $(seq 1 600); do
  [ "$(messages_available)" -ge "$ok" ] && break
  sleep 0.1
done
end=$(date +%s.%N)
ticks_after=$(cpu_ticks "$server_pid")
rm -f "$work/sampling"
wait "$sampler_pid" 2>/dev/null || true
peak=$(cat "$work/peak")
if [ -n "$senders_pid" ]; then
  wait "$senders_pid" || true
  for p in "${ffmpeg_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ffmpeg_pids=()
fi
udp_after=$(udp_counters)
rows=$(find "$dir/messages" -name '*.xml' 2>/dev/null | wc -l)
available=$(messages_available)
echo "load average during the voice: $load_during; after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

hz=$(getconf CLK_TCK)
awk -v d="$disk_mb_s" -v n="$DEPOSITS" -v f="$FFMPEG" \
  'BEGIN { w = n * 16000 / 1e6; printf "disk: %.0f MB/s synced; the recorders write %.2f MB/s (%d x 16 kB/s each%s)\n", d, w * (f ? 2 : 1), n, f ? ", vantrel and ffmpeg" : "" }'
awk -v ok="$ok" -v bad="$(awk -F'|' '/Failed call/ { b = $3 } END { print b + 0 }' "$work/depositors.out")" \
  -v rows="$rows" -v av="$available" -v s="$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" \
  'BEGIN { printf "vantrel: %d deposits ended well, %d failed; %d message rows, %d available, %.1f s from the first INVITE\n", ok, bad, rows, av, s }'
# Datagrams the kernel dropped because a receiver did not read in time: the
# server's RTP sockets, but also sipp's and ffmpeg's in the same namespace.
awk -v b="$udp_before" -v a="$udp_after" 'BEGIN { split(b, x, " "); split(a, y, " ");
  printf "UDP in the namespace: %d datagrams received, %d dropped at full receive buffers\n", y[1] - x[1], y[2] - x[2] }'
echo "UDP datagrams dropped by open sockets half way through the voice: ${drops_during:-none}"
read -r whole damaged lost silent < <(python3 bench/mailbox_deposits.py frames "$SECONDS_OF_VOICE" "$vantrel_trim_samples" \
  $(grep -ho '<filename>[^<]*</filename>' "$dir"/messages/*.xml 2>/dev/null | sed -e 's|<filename>||' -e 's|</filename>||' -e "s|^|$dir/|"))
echo "vantrel recordings: $whole hold the tone, $damaged of them miss frames, $lost frames missing in all; $silent without the tone"
awk -v d=$((ticks_after - ticks_before)) -v hz="$hz" -v n="$rows" -v peak="$peak" -v before="$rss_before" \
  'BEGIN { n = n ? n : 1; printf "vantrel: CPU %.1f ms per deposit (%.2f s in all); memory %.1f kB per deposit (peak %d kB, %d kB before)\n", d / hz / n * 1000, d / hz, (peak - before) / n, peak, before }'
if [ "$FFMPEG" != 0 ]; then
  read -r fwhole fdamaged flost fsilent < <(python3 bench/mailbox_deposits.py frames "$SECONDS_OF_VOICE" 0 "$work"/ffmpeg/*.wav)
  echo "ffmpeg recordings: $fwhole hold the tone, $fdamaged of them miss frames, $flost frames missing in all; $fsilent without the tone"
  read -r fseconds fkb fcount < <(ffmpeg_usage)
  awk -v d="$fseconds" -v n="$fcount" -v kb="$fkb" -v pss="$ffmpeg_pss" -v hz="$hz" \
    -v v=$((ticks_after - ticks_before)) -v rows="$rows" -v peak="$peak" -v before="$rss_before" \
    'BEGIN { rows = rows ? rows : 1; n = n ? n : 1; fc = d / n * 1000; vc = v / hz / rows * 1000; fm = pss / n; vm = (peak - before) / rows
             printf "ffmpeg: CPU %.1f ms per recording (%.2f s in all, %d processes); memory %.1f kB per recording (proportional, while recording; peak resident %.1f kB each)\n", fc, d, n, fm, kb / n
             printf "ratio vantrel/ffmpeg: CPU %.3f (goal at most 0.5), memory %.3f\n", fc ? vc / fc : 0, fm ? vm / fm : 0 }'
fi
