#!/usr/bin/env bash
# Black-box test of the program shell: portico --headless against the reference viewer in an
# isolated session. Serves the start page, notices the viewer going and coming back, hands a
# second start over to the first, starts the viewer from the noservice page while answering
# other requests, and fails clearly on bad settings and options.
# Usage: shell_e2e_test.sh <build-dir> <source-dir>
set -uo pipefail
BUILD=$1
SRC=$2
BIN=$BUILD/bin
T=$(mktemp -d "${TMPDIR:-/tmp}/shell-e2e.XXXXXX")
export TELARION_RUNTIME_DIR=$T/run
export XDG_CONFIG_HOME=$T/config
failures=0
pids=()

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# Processes of this test's session only (the viewer that portico starts is not our child).
session_pids() {
  grep -l -a -F "TELARION_RUNTIME_DIR=$TELARION_RUNTIME_DIR" /proc/[0-9]*/environ 2>/dev/null |
    sed -e 's#/proc/##' -e 's#/environ##' | grep -v "^$$\$" || true
}
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in $(session_pids); do
    [ -r "/proc/$p/comm" ] && grep -qE 'telarion-sim|portico' "/proc/$p/comm" && kill -TERM "$p" 2>/dev/null
  done
  sleep 0.3
  rm -rf "$T"
}
trap cleanup EXIT

install_portico() {  # <folder>: a copy of the program with its own data and settings
  mkdir -p "$1"
  cp "$BIN/portico" "$1/"
  cp -r "$BIN/Web" "$BIN/Language" "$1/"
  [ -d "$BIN/Images" ] && cp -r "$BIN/Images" "$1/"
}

get() {  # <url-path>: body, status in $T/status
  curl -s -m 30 -u "admin:$PASSWORD" -o "$T/body" -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$PORT$1" > "$T/status"
  cat "$T/body"
}

wait_for() {  # <seconds> <command...>: true once the command succeeds
  local until=$((SECONDS + $1)); shift
  while ((SECONDS < until)); do "$@" && return 0; sleep 0.2; done
  return 1
}
start_page_shown() { get / | grep -q 'aktion=epg_list'; }
noservice_shown() { get / > /dev/null; grep -q 'aktion=noservice' "$T/body"; }

start_sim() {
  "$BIN/telarion-sim" --fixtures "$SRC/viewer-sim/fixtures/sample" --state "$T/sim-state" > "$T/sim.log" 2>&1 &
  SIM=$!
  pids+=("$SIM")
}

PASSWORD=e2e-$RANDOM-secret
printf '%s\n' "$PASSWORD" > "$T/password"
install_portico "$T/inst"

# --- serving, losing and finding the viewer ---
start_sim
"$T/inst/portico" --headless --activate --address 127.0.0.1 --port 0 --admin-user admin \
  --admin-password-file "$T/password" > "$T/portico.out" 2> "$T/portico.err" &
PORTICO=$!
pids+=("$PORTICO")
wait_for 20 grep -q 'listening on' "$T/portico.out" || { cat "$T/portico.err"; fail "portico did not start"; exit 1; }
PORT=$(sed -n 's#.*listening on http://127.0.0.1:\([0-9]*\)/.*#\1#p' "$T/portico.out")

if wait_for 10 start_page_shown; then ok "start page served with the viewer attached"; else fail "no start page"; fi
if grep -q "$PASSWORD" "$T/inst/portico.ini"; then fail "password stored in clear"; fi
grep -q 'Password=\$argon2id\$' "$T/inst/portico.ini" && ok "password stored as a hash" || fail "no hashed password"

kill -TERM "$SIM"; wait "$SIM" 2>/dev/null
if wait_for 10 noservice_shown; then ok "noservice page once the viewer is gone"; else fail "viewer loss not noticed"; fi
start_sim
if wait_for 10 start_page_shown; then ok "reconnected after the viewer came back"; else fail "no reconnection"; fi

# --- a second start ends and tells the first ---
t0=$SECONDS
timeout 20 "$T/inst/portico" --headless --activate --port 0 > /dev/null 2> "$T/second.err"; rc=$?
((rc == 0 && SECONDS - t0 < 10)) && ok "second start ended (rc $rc)" || fail "second start: rc $rc"
wait_for 5 grep -q 'handed over' "$T/portico.err" && ok "first instance was told" || fail "first not told"

# --- the noservice page starts the viewer through its registration ---
kill -TERM "$SIM"; wait "$SIM" 2>/dev/null
wait_for 10 noservice_shown || fail "viewer loss not noticed (2)"
curl -s -m 60 -u "admin:$PASSWORD" -o /dev/null -w '%{http_code} %{redirect_url}' \
  "http://127.0.0.1:$PORT/noservice.html?aktion=noservice" > "$T/start-status" &
STARTER=$!
sleep 0.5
t0=$(date +%s%N)
get /portico.css > /dev/null
t1=$(date +%s%N)
if ((t1 - t0 < 1500000000)) && kill -0 "$STARTER" 2>/dev/null; then
  ok "another request answered while the start request waits ($(((t1 - t0) / 1000000)) ms)"
else
  fail "other request not answered meanwhile"
fi
wait "$STARTER"
grep -qE '^302 .*index\.html' "$T/start-status" && ok "start request redirected to index.html" ||
  fail "start request answered: $(cat "$T/start-status")"
if wait_for 10 start_page_shown; then ok "viewer started through its registration and attached"; else fail "not attached after start"; fi

# --- SIGTERM deactivates and saves like closing the window ---
kill -TERM "$PORTICO"; wait "$PORTICO"; rc=$?
((rc == 0)) && ok "SIGTERM ends with 0" || fail "SIGTERM rc $rc"
grep -q '^Top=' "$T/inst/portico.ini" && ok "window position saved on exit" || fail "no [Form] saved"

# --- bad settings and options: clear lines, non-zero exits, never a crash ---
expect_failure() {  # <name> <expected-rc> <text on stderr> <command...>
  local name=$1 want=$2 text=$3; shift 3
  "$@" > /dev/null 2> "$T/bad.err"; local rc=$?
  if ((rc == want)) && grep -q -- "$text" "$T/bad.err"; then ok "$name: rc $rc, $(head -1 "$T/bad.err")"
  else fail "$name: rc $rc, stderr: $(cat "$T/bad.err")"; fi
}
install_portico "$T/bad"
printf 'garbage\n\x01\x02\n[General]\nConnectOnStart=1\nShowTV=yes\nPort=no port\nRoot=%s/nowhere\n' "$T" > "$T/bad/portico.ini"
expect_failure "missing web root" 1 "nowhere" "$T/bad/portico" --headless
expect_failure "port that is no port" 2 "no TCP port" "$T/bad/portico" --headless --port 70000
sed -i "s#^Root=.*#Root=$T/bad/Web#" "$T/bad/portico.ini"
expect_failure "port text from the file" 1 "cannot listen" "$T/bad/portico" --headless
rm "$T/bad/portico.ini"; mkdir "$T/bad/portico.ini"
expect_failure "unwritable settings" 1 "portico.ini" "$T/bad/portico" --headless --activate --port 0
rmdir "$T/bad/portico.ini"; rm -rf "$T/bad/Language"
expect_failure "no language file" 1 "no language file" "$T/bad/portico" --headless --activate --port 0
expect_failure "unknown option" 2 "unknown option" "$T/bad/portico" --bogus

if ((failures)); then echo "$failures failure(s)" >&2; exit 1; fi
echo "all shell end-to-end checks passed"
