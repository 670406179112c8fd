# What bench/startup.sh and bench/credhelper.sh measure of one process
# beside its wall time, and the helper set-up they share (sourced, not
# run). The measuring functions run the command with $input on standard
# input (empty when unset).

# Peak resident set, in KiB.
peak_kib() {
  local file
  file=$(mktemp)
  /usr/bin/time -f '%M' -o "$file" "$@" <<<"${input-}" >/dev/null 2>&1 || true
  tail -n 1 "$file" 2>/dev/null || echo "?"
  rm -f "$file"
}

# Page faults of one run: perf's software counter when perf works here,
# else the minor and major faults /usr/bin/time reports (the same count).
page_faults() {
  local file n
  file=$(mktemp)
  if perf stat -x, -e page-faults -o "$file" true >/dev/null 2>&1; then
    perf stat -x, -e page-faults -o "$file" "$@" <<<"${input-}" >/dev/null 2>&1 || true
    n=$(awk -F, '/page-faults/ {print $1}' "$file")
  else
    /usr/bin/time -f '%R %F' -o "$file" "$@" <<<"${input-}" >/dev/null 2>&1 || true
    n=$(tail -n 1 "$file" | awk '{print $1 + $2}')
  fi
  rm -f "$file"
  echo "${n:-?}"
}

# The median page faults of N runs (faults vary with what the page cache
# and the other processes hold).
median_faults() {
  local samples=()
  for ((i = 0; i < ${fault_runs:-21}; i++)); do samples+=("$(page_faults "$@")"); done
  printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

# The shared objects the loader maps for one run of the command itself
# (not of the processes it starts), at start and on first use alike, as
# "count (names)"; a statically linked program maps none.
shared_objects() {
  local names
  names=$(LD_DEBUG=files "$@" <<<"${input-}" 2>&1 >/dev/null |
    awk '/generating link map/ { if (pid == "") pid = $1; if ($1 == pid && match($0, /file=[^ ]+/))
           print substr($0, RSTART + 5, RLENGTH - 5) }' | sort -u | tr '\n' ' ')
  set -- $names
  echo "$# (${names% })"
}

# helper_with_cached_token <dir> <program>: the credential helper as
# $dir/docker-credential-zvr (a link under its name) with a token an hour
# from expiry for the default registry in an isolated cache below $dir;
# exports HOME and the XDG folders.
helper_with_cached_token() {
  local work=$1 bin=$2 exp payload
  export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/home/.config"
  mkdir -p "$HOME" "$XDG_CACHE_HOME/zolvane/zvr.zolvane.dev"
  ln -s "$bin" "$work/docker-credential-zvr"
  exp=$(($(date +%s) + 3600))
  payload=$(printf '{"exp":%s}' "$exp" | base64 -w0 | tr '+/' '-_' | tr -d '=')
  printf 'e30.%s.bench' "$payload" >"$XDG_CACHE_HOME/zolvane/zvr.zolvane.dev/oidc-token"
  chmod 600 "$XDG_CACHE_HOME/zolvane/zvr.zolvane.dev/oidc-token"
}

# "met" or "missed" for value <= limit.
verdict() {
  awk -v v="$1" -v l="$2" 'BEGIN {print (v <= l) ? "met" : "missed"}'
}
