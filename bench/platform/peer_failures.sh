#!/usr/bin/env bash
# Every client of the program against peers on 127.0.0.1 that fail in one
# phase of a call (not run by ctest): how long each run takes, its exit
# status, CPU, whether the host is named, how many JSON objects and gRPC log
# lines standard error holds, and the words it ends with.
#
#   bench/platform/peer_failures.sh [-j N] SETTING...   (SETTING: unset, 25s, ...)
#   bench/platform/peer_failures.sh proxy [-j N] SETTING...
#   bench/platform/peer_failures.sh one CLIENT MODE SETTING
#
# Clients: platform, platform-tls (certificate trusted), signin (the token
# exchange), develop (develop list, the session host), checks (checks list,
# the workflow-runs host), registry (skills registry install), libraries
# (update-hashes; LOCK=FILE for another lockfile), update (the update
# check), trustedroot (the Sigstore trusted root, through libraries verify).
# Modes: silent (accepts and never writes), settings, headers, half_frame,
# pings, drip (HTTP/2), head, body_drip (HTTP/1.1), untrusted (a
# self-signed certificate). EVERY_MS (5000) spaces the pings and drips.
# The proxy table puts a failing proxy in front of every client, whose
# service is then https://127.0.0.1:9 (the proxy connects nowhere):
# proxy_407, proxy_403, proxy_502, proxy_silent (never answers CONNECT),
# proxy_tunnel_silent (200, then nothing), proxy_tunnel_drip (200, then a
# byte every EVERY_MS), under PROXY_VAR (HTTPS_PROXY; grpc_proxy, https_proxy,
# ALL_PROXY, ...).
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
zolva=$build/zolva
peer_tool=$build/bench/platform/failing_peer_serve
group=0123456789abcdef0123456789abcdef01234567
audience=https://aud.test
off=http://127.0.0.1:9

h2_clients="platform platform-tls signin develop checks"
h1_clients="registry libraries update trustedroot"
h2_modes="silent settings headers half_frame pings drip untrusted"
h1_modes="silent head body_drip untrusted"
proxy_modes="proxy_407 proxy_403 proxy_502 proxy_silent proxy_tunnel_silent proxy_tunnel_drip"

# certs DIR: a CA and a server certificate for 127.0.0.1 it signs, and a
# self-signed one.
certs() {
  local d=$1
  [ -s "$d/self.pem" ] && return
  mkdir -p "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench-ca -keyout "$d/ca.key" -out "$d/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$d/ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -extfile "$d/ext" -out "$d/server.pem" 2>/dev/null
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$d/self.key" -out "$d/self.pem" 2>/dev/null
}

token() {
  local exp payload dir=$1/cache/zolvane/https---aud.test
  exp=$(($(date +%s) + 3600))
  payload=$(printf '{"aud":"%s","sub":"bench","exp":%d}' "$audience" "$exp" | base64 -w0 | tr '+/' '-_' | tr -d '=')
  mkdir -p "$dir"
  printf 'e30.%s.unsigned' "$payload" >"$dir/oidc-token"
  chmod 600 "$dir/oidc-token"
}

one() {
  local client=$1 mode=$2 setting=$3 d scheme=http peer_mode=$2 tls=()
  d=$(mktemp -d "${TMPDIR:-/tmp}/peer-failures.XXXXXX")
  certs "${CERTS:-/tmp/peer-failures-certs}"
  local c=${CERTS:-/tmp/peer-failures-certs}
  mkdir -p "$d/home/.config" "$d/work"
  token "$d"
  if [ "$mode" = untrusted ]; then
    scheme=https tls=("$c/self.pem" "$c/self.key")
    case " $h2_clients " in *" $client "*) peer_mode=settings ;; *) peer_mode=head ;; esac
  elif [ "$client" = platform-tls ]; then
    scheme=https
    [ "$mode" != silent ] && tls=("$c/server.pem" "$c/server.key")
  fi
  mkfifo "$d/peer.in"
  "$peer_tool" "$peer_mode" "${EVERY_MS:-5000}" "${tls[@]}" <"$d/peer.in" >"$d/peer.out" 2>"$d/peer.err" &
  exec {keep}>"$d/peer.in"
  for _ in $(seq 100); do [ -s "$d/peer.out" ] && break; sleep 0.05; done
  local host url named_host proxied=
  host=$(head -1 "$d/peer.out")
  named_host=$host
  case $mode in proxy_*) proxied=$host host=127.0.0.1:9 scheme=https ;; esac
  url=$scheme://$host
  local env=(HOME="$d/home" XDG_CONFIG_HOME="$d/home/.config" XDG_CACHE_HOME="$d/cache" PATH=/usr/bin:/bin
    NETRC="$d/no-netrc" ZOLVA_RELEASE_URL=http://127.0.0.1:1 ZOLVA_RAW_CONTENT_URL=http://127.0.0.1:1
    ZOLVANE_PLATFORM_API=$off ZOLVANE_PLATFORM_ISSUER=$off ZOLVANE_PLATFORM_REGISTRY=$off
    ZOLVANE_PLATFORM_CONSOLE=$off)
  [ "$setting" != unset ] && env+=(ZOLVA_NETWORK_IDLE_TIMEOUT="$setting")
  [ -n "$proxied" ] && env+=("${PROXY_VAR:-HTTPS_PROXY}=http://$proxied")
  [ -n "${EXTRA_ENV:-}" ] && env+=($EXTRA_ENV)
  local args=(-o json)
  case $client in
    platform | platform-tls)
      args+=(--api "$url" --issuer $off --audience $audience iam organizations list)
      [ "$client" = platform-tls ] && env+=(SSL_CERT_FILE="$c/ca.pem") ;;
    signin)
      echo the-identity-token >"$d/work/id.jwt"
      args+=(--api $off --issuer "$url" --console http://127.0.0.1 --registry http://127.0.0.1 auth login
        --identity-token ./id.jwt --audience $audience) ;;
    develop) env+=(ZOLVA_SESSIONS_URL="$url" ZOLVA_AUTH_TOKEN=t)
      args+=(--api $off --issuer $off develop list --parent $group --non-interactive) ;;
    checks) env+=(ZOLVA_WORKFLOWRUNS_URL="$url" ZOLVA_AUTH_TOKEN=t)
      args+=(--api $off --issuer $off checks list --parent $group) ;;
    registry) args+=(--api $off --issuer $off skills registry install --yes --no-verify --agent claude-code
      "$host/acme/skill:1") ;;
    libraries)
      if [ -n "${LOCK:-}" ]; then cp "$LOCK" "$d/work/package-lock.json"; else
        printf '%s' '{"name":"app","lockfileVersion":3,"packages":{"":{"name":"app"},"node_modules/left-pad":{"version":"1.3.0","resolved":"https://registry.npmjs.org/left-pad/-/left-pad-1.3.0.tgz","integrity":"sha512-AAAA"}}}' >"$d/work/package-lock.json"
      fi
      args+=(libraries update-hashes package-lock.json --ecosystems-url "$url" --no-auth) ;;
    update) env=("${env[@]/#ZOLVA_RELEASE_URL=*/ZOLVA_RELEASE_URL=$url}")
      args+=(update --yes) ;;
    trustedroot) echo plain >"$d/work/notes.txt"
      env+=(ZOLVA_SIGSTORE_TUF_URL="$url" ZOLVA_AUTH_TOKEN=t)
      args+=(--api $off --issuer $off libraries verify notes.txt) ;;
    *) echo "unknown client $client" >&2; return 2 ;;
  esac
  (cd "$d/work" && env -i "${env[@]}" /usr/bin/time -o "$d/time" -f '%e %U %S' \
    timeout -s KILL ${RUN_LIMIT:-200} "$zolva" "${args[@]}" >"$d/out" 2>"$d/err")
  local rc=$?
  exec {keep}>&-
  wait
  local took cpu
  read -r took user sys < <(tail -1 "$d/time") 2>/dev/null || { took=? user=0 sys=0; }
  cpu=$(python3 -c "print(f'{$user+$sys:.1f}')")
  local named=no
  cat "$d/err" "$d/out" | grep -qF "$named_host" && named=yes
  local glog objects words
  glog=$(grep -cE '^[EWI][0-9]{4} ' "$d/err")
  objects=$(python3 - "$d/err" <<'PY'
import json, sys
text = open(sys.argv[1]).read()
dec, i, n, rest = json.JSONDecoder(), 0, 0, ""
while i < len(text):
    if text[i].isspace():
        i += 1
        continue
    try:
        obj, i = dec.raw_decode(text, i)
        n += isinstance(obj, dict)
    except ValueError:
        rest = "+text"
        break
print(f"{n}{rest}")
PY
)
  words=$(python3 - "$d/err" "$d/out" <<'PY'
import json, re, sys
text = open(sys.argv[1]).read()
try:
    text = json.loads(text).get("error") or json.loads(text).get("message") or text
except Exception:
    pass
text += " " + open(sys.argv[2]).read()  # a report on standard output names what failed
m = re.search(r"(proxy \S+ refused the connection to [^\"]*|proxy \S+ could not reach [^\"]*|no answer from \S+ \(through proxy \S+\) for [0-9.]+ s|less than 1 KiB from \S+ \(through proxy \S+\) in [0-9.]+ s|no answer from \S+ for [0-9.]+ s|short body from [^,]+, then [^\"]*? in [0-9.]+ s|short body from [^,]+, then no answer for [0-9.]+ s|SSL certificate problem: [^\";]*|SSL_ERROR_SSL: [^\";]*)", text)
print((m.group(0) if m else text.replace("\n", " ")[:160]).strip())
PY
)
  local reached
  reached=$(sed -n 's/.*connections \([0-9]*\) reached \([01]\).*/\1 conn, reached=\2/p' "$d/peer.err")
  printf '%s\t%s\t%s\t%ss\trc=%s\tcpu=%ss\tnamed=%s\tjson=%s\tgrpclog=%s\t%s\t%s\n' "$client" "$mode" "$setting" \
    "$took" "$rc" "$cpu" "$named" "$objects" "$glog" "$reached" "$words"
  [ -n "${KEEP:-}" ] && echo "kept $d" >&2 || rm -rf "$d"
}

if [ "${1:-}" = one ]; then
  shift
  one "$@"
  exit
fi
proxies=
if [ "${1:-}" = proxy ]; then proxies=1; shift; fi
jobs=12
if [ "${1:-}" = -j ]; then jobs=$2; shift 2; fi
certs "${CERTS:-/tmp/peer-failures-certs}"
if [ -n "$proxies" ]; then
  for setting in "$@"; do
    for client in $h2_clients $h1_clients; do
      [ "$client" = platform-tls ] && continue
      for mode in $proxy_modes; do echo "$client $mode $setting"; done
    done
  done | xargs -P "$jobs" -L 1 "$0" one
  exit
fi
for setting in "$@"; do
  for client in $h2_clients; do for mode in $h2_modes; do echo "$client $mode $setting"; done; done
  for client in $h1_clients; do for mode in $h1_modes; do echo "$client $mode $setting"; done; done
done | xargs -P "$jobs" -L 1 "$0" one
