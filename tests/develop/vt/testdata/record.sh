#!/usr/bin/env bash
# Records the corpus of real program output under a pseudo-terminal of
# 80x24 with script(1). Re-running rewrites the *.ts files; the tests read
# them as committed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# record NAME INPUT-SCRIPT COMMAND SECONDS: INPUT-SCRIPT is a shell snippet
# whose output is typed into the program; the recording stops after SECONDS,
# so full-screen programs are caught while they still own the screen.
record() {
  local name=$1 input=$2 cmd=$3
  (eval "$input"; sleep "$4") | timeout "$4" script -q -E never -O "$tmp/raw" \
    -c "stty cols 80 rows 24; export TERM=xterm-256color LANG=C.UTF-8 LESS= ; $cmd" >/dev/null 2>&1 || true
  # Drop script's own header and trailer lines.
  python3 - "$tmp/raw" "$here/$name.ts" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
data = data[data.index(b'\n') + 1:]
end = data.rfind(b'\nScript done')
if end >= 0:
    data = data[:end]
open(sys.argv[2], 'wb').write(data)
PY
}

# A small repository with branches and merges for git log --graph.
git init -q "$tmp/repo"
(
  cd "$tmp/repo"
  export GIT_AUTHOR_NAME=dev GIT_AUTHOR_EMAIL=dev@example.com GIT_COMMITTER_NAME=dev GIT_COMMITTER_EMAIL=dev@example.com
  export GIT_AUTHOR_DATE="2024-01-01T00:00:00Z" GIT_COMMITTER_DATE="2024-01-01T00:00:00Z"
  for i in 1 2 3; do echo "$i" >>f; git add f; git commit -qm "base $i"; done
  for b in feature fix; do
    git checkout -qb "$b" master 2>/dev/null || git checkout -qb "$b" main
    for i in 1 2; do echo "$b $i" >"$b.txt"; git add .; git commit -qm "$b work $i: näive café ✓"; done
  done
  git checkout -q master 2>/dev/null || git checkout -q main
  git merge -q --no-edit feature
  git merge -q --no-edit fix
)

printf 'line one\nwide 漢字 and emoji 🎉 here\n\ttabbed\n' >"$tmp/sample.txt"
# Long lines of wide characters at odd and even offsets, so that rows wrap
# in the middle of them.
python3 - "$tmp/wide.txt" <<'PY'
import sys
rows = []
for i in range(30):
    rows.append('x' * (i % 3) + ''.join(chr(0x4E00 + (i * 37 + k) % 2000) for k in range(45)) + ' café ünï 🎉')
open(sys.argv[1], 'w').write('\n'.join(rows) + '\n')
PY

record less 'sleep 1.5; printf " "; sleep 0.3; printf " "; sleep 0.3; printf "/Free\r"' \
  'less /usr/share/common-licenses/GPL-3' 4
record vim 'sleep 1.5; printf "Ohello vim\033"; sleep 0.3; printf ":set list\r"; sleep 0.3; printf "ggVj"' \
  "vim -u NONE -N $tmp/sample.txt" 4
record top 'true' 'top -n 1' 5
record ls 'true' 'ls --color=always -la /etc' 5
record wide 'true' "cat $tmp/wide.txt" 5
record gitlog 'true' "git -C $tmp/repo --no-pager log --graph --color=always --decorate --stat" 5
