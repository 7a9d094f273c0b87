#!/usr/bin/env bash
# Black-box test of live TV for media players: the real portico and telarion-sim with the
# streaming plug-in. The playlist and its streams through real players (ffprobe, VLC's cvlc),
# the guide export validated against the XMLTV DTD, stream tokens against pages, switches and
# timers, and HTTPS with the certificate made at the first start.
# Usage: players_e2e_test.sh <build-dir> <source-dir>
set -uo pipefail
# The plug-in serves on a fixed port (2349): in a network namespace of its own (as root), no
# other test's viewer can answer in this one.
if [ -z "${PLAYERS_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec env PLAYERS_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
BUILD=$1
SRC=$2
BIN=$BUILD/bin
T=$(mktemp -d "${TMPDIR:-/tmp}/players-e2e.XXXXXX")
chmod 755 "$T"  # VLC runs as an unprivileged user and needs to enter it
export TELARION_RUNTIME_DIR=$T/run
export XDG_CONFIG_HOME=$T/config
failures=0
pids=()

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
check() {  # <description> <command...>
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

KEEP=0
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 0.3
  ((KEEP)) || rm -rf "$T"
}
trap cleanup EXIT

wait_for() {  # <seconds> <command...>
  local until=$((SECONDS + $1)); shift
  while ((SECONDS < until)); do "$@" && return 0; sleep 0.2; done
  return 1
}

install_portico() {  # <folder> <extra [General] lines...>
  local dir=$1; shift
  mkdir -p "$dir"
  cp "$BIN/portico" "$dir/"
  cp -r "$BIN/Web" "$BIN/Language" "$dir/"
  [ -d "$BIN/Images" ] && cp -r "$BIN/Images" "$dir/"
  {
    printf '[General]\nIP=127.0.0.1\nLanguage=english\nConnectOnStart=1\nAllowGuest=1\n'
    for line in "$@"; do echo "$line"; done
    printf '[Users]\nUser=admin\nPassword=%s\nGuest=guest\nGuestPassword=%s\n' "$PASSWORD" "$GUEST_PASSWORD"
  } > "$dir/portico.ini"
}

start_portico() {  # <folder> <log-name>: sets BASE and PORTICO
  "$1/portico" --headless --activate --port 0 > "$T/$2.out" 2> "$T/$2.err" &
  PORTICO=$!
  pids+=($PORTICO)
  wait_for 20 grep -q 'listening on' "$T/$2.out" || { cat "$T/$2.err" >&2; fail "portico ($2) did not start"; KEEP=1; exit 1; }
  BASE=$(sed -n 's#.*listening on \(https\?://127.0.0.1:[0-9]*\)/.*#\1#p' "$T/$2.out" | head -1)
}

status() {  # <url> [curl options...]: the status code alone
  local url=$1; shift
  curl -s -m 20 -o /dev/null -w '%{http_code}' "$@" "$url"
}

# The plug-in serves on a fixed port: another test's viewer holding it would answer in ours.
plugin_port_free() { ! ss -tln 2>/dev/null | grep -q ':2349 '; }
wait_for 90 plugin_port_free || { fail "port 2349 is held by another program: $(ss -tlnp | grep ':2349 ')"; exit 1; }

PASSWORD=e2e-$RANDOM-admin
GUEST_PASSWORD=e2e-$RANDOM-guest

"$BIN/telarion-sim" --fixtures "$SRC/viewer-sim/fixtures/sample" --state "$T/sim-state" \
  --plugin "$BIN/librelaycast.so" > "$T/sim.log" 2>&1 &
pids+=($!)
install_portico "$T/plain"
start_portico "$T/plain" plain
PLAIN=$BASE
viewer_attached() { curl -s -m 5 -u "admin:$PASSWORD" "$PLAIN/channels.m3u" | grep '^#EXTINF' > /dev/null; }  # reads it all: under pipefail, grep -q could leave curl writing into a closed pipe
wait_for 30 viewer_attached || { fail "the playlist never listed channels"; exit 1; }

# --- tokens: made on the token page, opening exactly the players' documents ---
curl -s -m 20 -u "admin:$PASSWORD" "$PLAIN/streamtoken.html?aktion=streamtoken&make=admin" > "$T/token-page"
TOKEN=$(grep -o 'class="token">[0-9a-f]*' "$T/token-page" | sed 's/.*>//')
check "the token page shows a token of 192 bits" test "${#TOKEN}" -eq 48
check "the settings keep the token's hash, not the token" bash -c \
  "grep -q 'StreamTokenHash=[0-9a-f]\{64\}' '$T/plain/portico.ini' && ! grep -q '$TOKEN' '$T/plain/portico.ini'"

curl -s -m 20 "$PLAIN/channels.m3u?token=$TOKEN" > "$T/playlist.m3u"
check "the playlist opens with the token and carries it in its URLs" \
  grep -q "^$PLAIN/live/channel/0.ts?token=$TOKEN\$" "$T/playlist.m3u"
check "the guide URL of the playlist carries the token" grep -q "url-tvg=\"$PLAIN/guide.xml?token=$TOKEN\"" "$T/playlist.m3u"
for path in "/epg_list.html?aktion=epg_list" "/index.html?switch=1" "/timer_list.html?aktion=timer_list" \
            "/timer_new.html?aktion=timer_new" "/streamtoken.html?aktion=streamtoken&make=admin" "/portico.css"; do
  sep='&'; [[ $path == *\?* ]] || sep='?'
  code=$(status "$PLAIN$path${sep}token=$TOKEN")
  check "the token is refused for $path ($code)" test "$code" = 401
done
# Another last character: appending "0" to the rest would give the token itself when it ends in "0".
last=${TOKEN: -1}; other=0; [ "$last" = 0 ] && other=1
check "a wrong token is refused" test "$(status "$PLAIN/channels.m3u?token=${TOKEN%?}$other")" = 401
check "without token or login the playlist is refused" test "$(status "$PLAIN/channels.m3u")" = 401

# --- the guide export: parsed and validated with a real XML parser ---
curl -s -m 60 "$PLAIN/guide.xml?token=$TOKEN" > "$T/guide.xml"
check "the guide export is valid XMLTV" xmllint --noout --dtdvalid "$SRC/tests/players/xmltv.dtd" "$T/guide.xml"
check "guide channel ids are the playlist's tvg-ids, programmes reference them" python3 - "$T/guide.xml" "$T/playlist.m3u" <<'PY'
import re, sys, xml.etree.ElementTree as ET
tv = ET.parse(sys.argv[1]).getroot()
ids = [c.get('id') for c in tv.findall('channel')]
m3u = open(sys.argv[2], encoding='utf-8').read()
tvg = re.findall(r'tvg-id="([^"]*)"', m3u)
programmes = tv.findall('programme')
assert ids == list(dict.fromkeys(tvg)), (ids[:3], tvg[:3])
assert len(ids) > 10 and len(programmes) > 1000, (len(ids), len(programmes))
assert {p.get('channel') for p in programmes} <= set(ids)
assert all(p.find('title').text for p in programmes)
PY

# --- the direct channel stream through real players ---
FIRST=$(grep -m1 '^http' "$T/playlist.m3u")
ffprobe -v error -rw_timeout 15000000 -show_entries stream=codec_type,codec_name:program=program_id -of compact \
  "$FIRST" > "$T/probe" 2> "$T/probe.err"
check "ffprobe finds the channel's service and its video and audio" bash -c \
  "grep -q 'program_id=101' '$T/probe' && grep -q 'codec_name=h264|codec_type=video' '$T/probe' &&
   grep -q 'codec_name=mp2|codec_type=audio' '$T/probe'"
curl -s -m 3 -D "$T/stream-head" "$FIRST" -o "$T/first.ts"
check "the stream is video/mp2t and starts with a TS packet" bash -c \
  "grep -qi '^content-type: video/mp2t' '$T/stream-head' && test \"\$(od -An -tx1 -N1 '$T/first.ts' | tr -d '[:space:]')\" = 47"
check "the relayed packets are whole: the tables' continuity counters never jump" python3 - "$T/first.ts" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
assert len(data) >= 188 * 100 and len(data) % 188 == 0, len(data)
last = {}
for i in range(0, len(data), 188):
    p = data[i:i + 188]
    assert p[0] == 0x47, i
    pid = ((p[1] & 0x1F) << 8) | p[2]
    if not p[3] & 0x10 or pid == 0x1FFF:  # no payload: the counter does not advance
        continue
    cc = p[3] & 15
    if pid in last and cc != (last[pid] + 1) % 16 and cc != last[pid]:
        # the sample file starts over: every elementary stream's counter restarts, the tables' not
        assert pid not in (0, 0x1000), (pid, last[pid], cc, i // 188)
    last[pid] = cc
PY
# Two players at once both get the stream.
curl -s -m 3 "$FIRST" -o "$T/a.ts" & A=$!
curl -s -m 3 "$FIRST" -o "$T/b.ts" & B=$!
wait $A $B
check "two players watch at once ($(stat -c %s "$T/a.ts") and $(stat -c %s "$T/b.ts") bytes)" bash -c \
  "test \$(stat -c %s '$T/a.ts') -gt 100000 && test \$(stat -c %s '$T/b.ts') -gt 100000"

# The mux's second programme: the viewer is switched, and that player gets nothing of the first.
SECOND=$(grep '^http' "$T/playlist.m3u" | sed -n 2p)
ffprobe -v error -rw_timeout 15000000 -show_entries stream=codec_type,codec_name:program=program_id -of compact \
  "$SECOND" > "$T/probe2" 2> "$T/probe2.err"
check "ffprobe finds the second channel's service alone, with its MPEG-2 video" bash -c \
  "grep -q 'program_id=102' '$T/probe2' && ! grep -q 'program_id=101' '$T/probe2' &&
   grep -q 'codec_name=mpeg2video|codec_type=video' '$T/probe2'"
# One tuner: a player of the first channel follows when another player asks for the second.
curl -s -m 6 "$FIRST" -o "$T/stay.ts" & STAY=$!
sleep 2
curl -s -m 2 "$SECOND" -o /dev/null
wait $STAY
check "a player watching goes along when another switches the viewer" python3 - "$T/stay.ts" <<'PY'
import sys
data, seen = open(sys.argv[1], 'rb').read(), []
for i in range(0, len(data) - 187, 188):
    p = data[i:i + 188]
    if ((p[1] & 0x1F) << 8 | p[2]) == 0 and p[1] & 0x40:
        o = 5 + p[4]
        programme = p[o + 8] << 8 | p[o + 9]
        if not seen or seen[-1] != programme: seen.append(programme)
assert seen == [101, 102], seen
PY

# VLC refuses to run as root: an unprivileged user plays the playlist's first entry for six
# seconds of wall-clock time, then is interrupted (its own --run-time counts media time, which
# stands still for a while whenever the sample file loops and its clock jumps back).
VLC_AS=()
[ "$(id -u)" -eq 0 ] && VLC_AS=(setpriv --reuid=65534 --regid=65534 --clear-groups)
mkdir -p "$T/vlc-home" && chmod 777 "$T/vlc-home"
HOME=$T/vlc-home XDG_RUNTIME_DIR=$T/vlc-home timeout --preserve-status -s INT 6 "${VLC_AS[@]}" cvlc -vv --intf dummy \
  --no-dbus --vout dummy --aout dummy "$FIRST" > "$T/vlc.log" 2>&1
rc=$?
check "cvlc ran the playlist's first entry until interrupted (rc $rc)" test "$rc" -eq 0
vlc_opened() {
  grep -qF "\`$FIRST' successfully opened" "$T/vlc.log" && grep -q 'codec (h264) started' "$T/vlc.log" &&
    grep -q 'using audio decoder module' "$T/vlc.log"
}
# VLC's TS demultiplexer reports a continuity-counter jump of the tables now and then although
# the bytes it was sent are whole (its own dump of the same stream shows none, and the check of
# the counters below finds none): those lines are not counted.
# Only what happened while it played: once interrupted, VLC's input ends with "EOF reached".
vlc_clean() {
  ! sed '/main libvlc debug: exiting/q' "$T/vlc.log" |
    grep -E "(access|stream|http|ts|demux)[a-z_ ]* error|Your input can.t be opened|EOF reached" | grep -v 'TS discontinuity'
}
check "cvlc opened the stream and started its video and audio decoders" vlc_opened
check "cvlc reported no access, stream or demux error and no end of the stream while it played" vlc_clean

# --- HTTPS: the self-signed pair made at the first start ---
# One portico per session: a second start would hand over to the first and end.
kill -TERM "$PORTICO"; wait "$PORTICO" 2>/dev/null
install_portico "$T/tls" "TLS=1"
start_portico "$T/tls" tls
TLSBASE=$BASE
check "portico listens with https ($TLSBASE)" test "${TLSBASE%%://*}" = https
CERT=$(find "$T/tls" "$XDG_CONFIG_HOME" -name portico-cert.pem 2>/dev/null | head -1)
KEY=${CERT%portico-cert.pem}portico-key.pem
check "a certificate and its key were made in the configuration folder" test -s "$CERT" -a -s "$KEY"
check "the key file is readable by its owner only ($(stat -c %a "$KEY" 2>/dev/null))" test "$(stat -c %a "$KEY" 2>/dev/null)" = 600
FP=$(openssl x509 -in "$CERT" -noout -fingerprint -sha256 | sed 's/.*=//')
check "standard error says where the certificate is and its SHA-256 fingerprint" grep -qF "$CERT (key $KEY), SHA-256 fingerprint $FP" "$T/tls.err"
CA=(--cacert "$CERT")
wait_for 20 bash -c "curl -s -m 5 --cacert '$CERT' -u 'admin:$PASSWORD' '$TLSBASE/channels.m3u' | grep -q '^#EXTINF'" ||
  fail "the viewer never attached to the HTTPS server"
curl -s -m 20 "${CA[@]}" -u "admin:$PASSWORD" -o "$T/tls-start.html" -w '%{http_code}' "$TLSBASE/" > "$T/tls-start.status"
check "curl trusting the made certificate gets the start page" bash -c \
  "test \"\$(cat '$T/tls-start.status')\" = 200 && grep -q 'aktion=epg_list' '$T/tls-start.html'"
curl -s -m 20 "${CA[@]}" -u "admin:$PASSWORD" "$TLSBASE/streamtoken.html?aktion=streamtoken&make=admin" > "$T/tls-token-page"
TLSTOKEN=$(grep -o 'class="token">[0-9a-f]*' "$T/tls-token-page" | sed 's/.*>//')
curl -s -m 20 "${CA[@]}" "$TLSBASE/channels.m3u?token=$TLSTOKEN" > "$T/tls-playlist.m3u"
TLSFIRST=$(grep -m1 '^http' "$T/tls-playlist.m3u")
check "the playlist over HTTPS writes https URLs ($TLSFIRST)" test "${TLSFIRST%%/live/*}" = "$TLSBASE"
curl -s -m 3 "${CA[@]}" "$TLSFIRST" -o "$T/tls.ts"
check "a channel stream over HTTPS ($(stat -c %s "$T/tls.ts") bytes)" bash -c \
  "test \$(stat -c %s '$T/tls.ts') -gt 100000 && test \"\$(od -An -tx1 -N1 '$T/tls.ts' | tr -d '[:space:]')\" = 47"
HOSTPORT=${TLSBASE#https://}
tls_version_works() {  # <openssl s_client option>: the handshake completes
  echo | timeout 10 openssl s_client -connect "$HOSTPORT" "$1" -cipher 'DEFAULT@SECLEVEL=0' -CAfile "$CERT" \
    > "$T/s_client$1.log" 2>&1 && grep -q '^New, TLSv1' "$T/s_client$1.log"
}
check "TLS 1.2 is accepted" tls_version_works -tls1_2
check "TLS 1.3 is accepted" tls_version_works -tls1_3
tls_version_refused() { ! tls_version_works "$1"; }
# The client is allowed every old version (security level 0): the refusal is the server's.
check "TLS 1.1 is refused" tls_version_refused -tls1_1
check "TLS 1.1 is refused to curl too" bash -c \
  "! curl -s -m 10 --cacert '$CERT' --tlsv1.1 --tls-max 1.1 --ciphers 'DEFAULT@SECLEVEL=0' -o /dev/null '$TLSBASE/'"
check "plain HTTP on the HTTPS port gets no page" bash -c \
  "! curl -s -m 5 -u 'admin:$PASSWORD' 'http://$HOSTPORT/' | grep -q 'aktion=epg_list'"

if ((failures)); then echo "$failures failure(s); logs in $T" >&2; KEEP=1; exit 1; fi
echo "all passed"
