#!/usr/bin/env bash
# Black-box test of a viewer that stops answering: portico --headless against the reference
# viewer, which is stopped with SIGSTOP and resumed with SIGCONT. While it is stopped, at most
# one request waits for it (a few seconds), every other page gets the noservice page at once,
# and static files are answered at once; once it runs again, pages work within two seconds
# without anyone opening the noservice page. Prints what it measured as "measure:" lines.
# Usage: viewer_stall_test.sh <build-dir> <source-dir>
set -uo pipefail
BUILD=$1
SRC=$2
BIN=$BUILD/bin
T=$(mktemp -d "${TMPDIR:-/tmp}/stall-e2e.XXXXXX")
export TELARION_RUNTIME_DIR=$T/run
export XDG_CONFIG_HOME=$T/config
failures=0
pids=()

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
cleanup() {
  for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null; kill -TERM "$p" 2>/dev/null; done
  sleep 0.3
  rm -rf "$T"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
fetches=()
# <name> <url-path>: fetches in the background; "<status> <milliseconds>" lands in $T/<name>
fetch() {
  curl -s -m 30 -u "admin:$PASSWORD" -o "$T/$1.body" -w '%{http_code} %{time_total}' \
    "http://127.0.0.1:$PORT$2" | awk '{ printf "%s %d\n", $1, $2 * 1000 }' > "$T/$1" &
  fetches+=("$!")
}
fetched() {  # waits for the fetches under way (not for the programs under test)
  for p in "${fetches[@]}"; do wait "$p"; done
  fetches=()
}
status_of() { cut -d' ' -f1 "$T/$1"; }
ms_of() { cut -d' ' -f2 "$T/$1"; }
wait_for() {  # <seconds> <command...>
  local until=$((SECONDS + $1)); shift
  while ((SECONDS < until)); do "$@" && return 0; sleep 0.1; done
  return 1
}
page_works() { fetch probe /epg_list.html?aktion=epg_list; fetched; ! grep -q 'aktion=noservice' "$T/probe.body" && [ "$(status_of probe)" = 200 ]; }
# <seconds>: time until a guide page (not the noservice page) is served again, in ms
time_to_recover() {
  local t0; t0=$(now_ms)
  if wait_for "$1" page_works; then echo $(($(now_ms) - t0)); else echo -1; fi
}

mkdir -p "$T/inst"
cp "$BIN/portico" "$T/inst/"
cp -r "$BIN/Web" "$BIN/Language" "$T/inst/"
[ -d "$BIN/Images" ] && cp -r "$BIN/Images" "$T/inst/"
PASSWORD=stall-$RANDOM-secret
printf '%s\n' "$PASSWORD" > "$T/password"

"$BIN/telarion-sim" --fixtures "$SRC/viewer-sim/fixtures/sample" --state "$T/sim-state" > "$T/sim.log" 2>&1 &
SIM=$!
pids+=("$SIM")
"$T/inst/portico" --headless --activate --address 127.0.0.1 --port 0 --admin-user admin \
  --admin-password-file "$T/password" > "$T/portico.out" 2> "$T/portico.err" &
pids+=("$!")
wait_for 20 grep -q 'listening on' "$T/portico.out" || { cat "$T/portico.err"; fail "portico did not start"; exit 1; }
PORT=$(sed -n 's#.*listening on http://127.0.0.1:\([0-9]*\)/.*#\1#p' "$T/portico.out")
wait_for 20 page_works || { fail "no guide page with the viewer attached"; exit 1; }

# Reference times with the viewer answering.
for i in 1 2 3; do fetch base$i /epg_list.html?aktion=epg_list; fetched; fetch css$i /portico.css; fetched; done
base_page=$(for i in 1 2 3; do ms_of base$i; done | sort -n | sed -n 2p)
base_css=$(for i in 1 2 3; do ms_of css$i; done | sort -n | sed -n 2p)
echo "measure: guide page ${base_page} ms, static file ${base_css} ms with the viewer answering"

# --- stopped during use: six requests at once, right after the stop ---
kill -STOP "$SIM"
t0=$(now_ms)
fetch a1 /epg_list.html?aktion=epg_list
fetch a2 /timer_list.html?aktion=timer_list
fetch a3 /epg_list.html?aktion=prog_summary
fetch a4 /
fetch a5 /portico.css
fetch a6 /epg_list.html?aktion=epg_list
fetched
all_ms=$(($(now_ms) - t0))
slow=0
for n in a1 a2 a3 a4 a5 a6; do
  [ -s "$T/$n" ] || { fail "$n: no answer"; continue; }
  (($(ms_of $n) > 1000)) && slow=$((slow + 1))
done
echo "measure: six requests sent together just after the stop: static file $(ms_of a5) ms, pages $(ms_of a1) $(ms_of a2) $(ms_of a3) $(ms_of a4) $(ms_of a6) ms, all after ${all_ms} ms"
# One request waits for the viewer, off the loop: the static file beside it is not delayed,
# the other pages get the noservice page within a fraction of a second.
if ((slow <= 1)); then ok "at most one of six requests waited for the viewer (${slow})"; else fail "${slow} requests waited over a second"; fi
if (($(ms_of a5) < 1000)); then ok "the static file was not delayed ($(ms_of a5) ms)"; else fail "the static file took $(ms_of a5) ms"; fi
if ((all_ms < 4000)); then ok "the one wait ended within a few seconds (${all_ms} ms)"; else fail "six requests took ${all_ms} ms"; fi

# --- still stopped: every page is the noservice page at once, static files at once ---
for n in b1 b2 b3; do fetch $n /epg_list.html?aktion=epg_list; fetched; done
fetch c1 /portico.css; fetched
fetch c2 /; fetched
worst=0
for n in b1 b2 b3 c1 c2; do m=$(ms_of $n); ((m > worst)) && worst=$m; done
if ((worst < 1000)); then ok "pages and static files answered at once while stopped (slowest ${worst} ms)"
else fail "answers while stopped took up to ${worst} ms"; fi
grep -q 'aktion=noservice' "$T/b3.body" && ok "pages show the noservice page" || fail "no noservice page while stopped"
echo "measure: while stopped, slowest of 5 requests / guide page with the viewer answering: $(awk -v a="$worst" -v b="$base_page" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }')"

# --- resumed: pages work within two seconds, nobody opens the noservice page ---
kill -CONT "$SIM"
rec=$(time_to_recover 10)
echo "measure: pages work again ${rec} ms after SIGCONT"
if ((rec >= 0 && rec <= 2000)); then ok "recovered within two seconds (${rec} ms)"; else fail "recovery took ${rec} ms"; fi

# --- stopped while nobody asks: noticed without any request waiting ---
sleep 1
kill -STOP "$SIM"
sleep 3
fetch d1 /epg_list.html?aktion=epg_list; fetched
fetch d2 /portico.css; fetched
m=$(($(ms_of d1) > $(ms_of d2) ? $(ms_of d1) : $(ms_of d2)))
echo "measure: stopped while idle, first requests after 3 s answered in ${m} ms"
if ((m < 1000)) && grep -q 'aktion=noservice' "$T/d1.body"; then ok "a viewer stopped while idle was noticed before any request"
else fail "first request after an idle stop took ${m} ms"; fi
kill -CONT "$SIM"
rec=$(time_to_recover 10)
if ((rec >= 0 && rec <= 2000)); then ok "recovered again within two seconds (${rec} ms)"; else fail "second recovery took ${rec} ms"; fi

# --- a viewer stopped right after it started, before it was attached: nothing is delayed ---
kill -TERM "$SIM"
wait "$SIM" 2>/dev/null
wait_for 10 bash -c "! ls '$TELARION_RUNTIME_DIR/rot' 2>/dev/null | grep -q ." || fail "the stopped viewer stays registered"
"$BIN/telarion-sim" --fixtures "$SRC/viewer-sim/fixtures/sample" --state "$T/sim-state" >> "$T/sim.log" 2>&1 &
SIM=$!
pids+=("$SIM")
wait_for 10 bash -c "ls '$TELARION_RUNTIME_DIR/rot' 2>/dev/null | grep -q ." || fail "the new viewer did not register"
kill -STOP "$SIM"
worst=0
for i in $(seq 1 12); do
  fetch s$i /portico.css; fetched
  m=$(ms_of s$i); ((m > worst)) && worst=$m
  sleep 0.25
done
echo "measure: static files while a freshly started viewer is stopped: slowest of 12 in ${worst} ms"
if ((worst < 1000)); then ok "attaching to a stopped viewer delayed no static file (slowest ${worst} ms)"
else fail "a static file took ${worst} ms while a stopped viewer was being attached"; fi
kill -CONT "$SIM"
rec=$(time_to_recover 10)
echo "measure: pages work ${rec} ms after the new viewer was resumed"
if ((rec >= 0 && rec <= 2000)); then ok "the new viewer was attached within two seconds (${rec} ms)"; else fail "attaching took ${rec} ms"; fi

if ((failures)); then echo "$failures failure(s)" >&2; exit 1; fi
echo "all viewer stall checks passed"
