# Sourced by the whole-process benchmarks that time a command against one of
# the benchmark fake servers.

# start_fake_server SERVER [ARGS...]: starts the server on 127.0.0.1 and
# waits for the address it prints. Sets `work` (a temporary folder removed on
# exit, which also stops the server by closing its input) and `addr`.
start_fake_server() {
  work=$(mktemp -d)
  trap 'exec 3>&-; wait 2>/dev/null || true; rm -rf "$work"' EXIT
  mkfifo "$work/in"
  "$@" <"$work/in" >"$work/addr" &
  exec 3>"$work/in"
  for _ in $(seq 600); do [ -s "$work/addr" ] && break; sleep 0.1; done
  addr=$(head -1 "$work/addr")
}

# seed_token AUDIENCE: an unsigned token for AUDIENCE, valid for an hour, in
# the token cache under "$work/cache", and an empty home in "$work/home".
seed_token() {
  local audience=$1 exp payload dir
  exp=$(($(date +%s) + 3600))
  payload=$(printf '{"aud":"%s","sub":"bench","exp":%d}' "$audience" "$exp" | base64 -w0 | tr '+/' '-_' | tr -d '=')
  dir="$work/cache/zolvane/$(printf '%s' "$audience" | tr ':/' '--')"
  mkdir -p "$dir" "$work/home/.config"
  printf 'e30.%s.unsigned' "$payload" >"$dir/oidc-token"
  chmod 600 "$dir/oidc-token"
}
