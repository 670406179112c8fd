#!/usr/bin/env python3
"""Writes the checkouts the checks commands' memory bound is measured on.

  dense-lint DIR BYTES FILES  checks of 20 git inputs each drawing four lint
                              findings (subdir, paths, a repository off
                              GitHub, a branch for a ref), BYTES over FILES
                              check files
  mutable-refs DIR BYTES FILES  valid checks of 20 git inputs on branches
                              (warnings only), BYTES over FILES
  invalid-names DIR COUNT     one file of COUNT checks whose names the lint
                              refuses
  one-check-files DIR COUNT   COUNT files of one check each
  matrix-fan DIR BYTES FILES  GitHub Actions workflows of jobs with an
                              8-value matrix and 20 steps each, BYTES over
                              FILES, in a git checkout with an origin
  matrix-jobs DIR JOBS VALUES STEPS BYTES  one workflow of JOBS jobs, each
                              with a VALUES-value matrix (none for 0) and
                              STEPS steps, their commands padded so the
                              file is about BYTES, in such a checkout

Each folder is made a git checkout (git init; the migrator's also commits).
"""
import os
import subprocess
import sys

SHA = "0123456789abcdef0123456789abcdef01234567"


def git_init(root, commit=False):
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="b", GIT_COMMITTER_NAME="b",
               GIT_AUTHOR_EMAIL="b@example.test", GIT_COMMITTER_EMAIL="b@example.test")
    subprocess.run(["git", "init", "-q", root], check=True, env=env)
    if commit:
        subprocess.run(["git", "-C", root, "remote", "add", "origin", "https://github.com/bench/fan"], check=True, env=env)
        subprocess.run(["git", "-C", root, "add", "-A"], check=True, env=env)
        subprocess.run(["git", "-C", root, "commit", "-qm", "bench"], check=True, env=env)


def configuration(root):
    os.makedirs(os.path.join(root, ".zolvane/ci/env"), exist_ok=True)
    with open(os.path.join(root, ".zolvane/ci/env/default.yaml"), "w") as f:
        f.write("version: 1\nenvironment: {packages: [go]}\n")


def check_with_inputs(name, dense):
    out = [f"  {name}:\n    cmd: go test ./...\n    inputs:\n"]
    for i in range(20):
        if dense:
            out.append(f"    - {{git: {{repo: 'https://git.example.test/acme/lib{i}', ref: main, subdir: s{i}, "
                       f"paths: [p{i}]}}, path: in/{i:02}}}\n")
        else:
            out.append(f"    - {{git: {{repo: 'https://github.com/acme/lib{i}', ref: release-{i}}}, path: in/{i:02}}}\n")
    return "".join(out)


def checks_over_files(root, total, files, dense):
    configuration(root)
    per_file = total // files
    n = 0
    for f in range(files):
        parts, size = ["version: 1\nchecks:\n"], 0
        while size < per_file:
            text = check_with_inputs(f"c{n:06}", dense)
            parts.append(text)
            size += len(text)
            n += 1
        with open(os.path.join(root, f".zolvane/ci/w{f:02}.yaml"), "w") as out:
            out.write("".join(parts))
    git_init(root)


def invalid_names(root, count):
    configuration(root)
    with open(os.path.join(root, ".zolvane/ci/names.yaml"), "w") as out:
        out.write("version: 1\nchecks:\n")
        for i in range(count):
            out.write(f"  _bad-name-{i:05}: {{cmd: go}}\n")
    git_init(root)


def one_check_files(root, count):
    configuration(root)
    for i in range(count):
        with open(os.path.join(root, f".zolvane/ci/c{i:05}.yaml"), "w") as out:
            out.write(f"version: 1\nchecks:\n  c{i:05}: {{cmd: go test ./pkg{i}/...}}\n")
    git_init(root)


def matrix_job(n):
    out = [f"  job{n:05}:\n    runs-on: ubuntu-latest\n    strategy:\n      matrix:\n"
           f"        shard: [1, 2, 3, 4, 5, 6, 7, 8]\n    steps:\n      - uses: actions/checkout@v4\n"]
    for s in range(19):
        out.append(f"      - run: make -C svc{n} step{s} SHARD=${{{{ matrix.shard }}}}\n")
    return "".join(out)


def matrix_fan(root, total, files):
    os.makedirs(os.path.join(root, ".github/workflows"), exist_ok=True)
    per_file = total // files
    n = 0
    for f in range(files):
        parts, size = [f"name: fan{f}\non: [pull_request]\njobs:\n"], 0
        while size < per_file:
            text = matrix_job(n)
            if size + len(text) > per_file:
                break
            parts.append(text)
            size += len(text)
            n += 1
        with open(os.path.join(root, f".github/workflows/fan{f}.yml"), "w") as out:
            out.write("".join(parts))
    git_init(root, commit=True)


def padded_job(n, values, steps, size):
    head = f"  job{n:05}:\n    runs-on: ubuntu-latest\n"
    if values:
        head += "    strategy:\n      matrix:\n        shard: [" + ", ".join(str(v) for v in range(1, values + 1)) + "]\n"
    head += "    steps:\n      - uses: actions/checkout@v4\n"
    shard = " SHARD=${{ matrix.shard }}" if values else ""
    runs = [f"      - run: make -C svc{n} step{s}{shard}" for s in range(steps - 1)]
    pad = max(0, (size - len(head) - sum(len(r) + 1 for r in runs)) // max(1, len(runs)))
    return head + "".join(f"{r}{' V=' + 'x' * (pad - 3) if pad > 3 else ''}\n" for r in runs)


def matrix_jobs(root, jobs, values, steps, total):
    os.makedirs(os.path.join(root, ".github/workflows"), exist_ok=True)
    head = "name: matrix\non: [pull_request]\njobs:\n"
    per_job = (total - len(head)) // jobs
    with open(os.path.join(root, ".github/workflows/matrix.yml"), "w") as out:
        out.write(head + "".join(padded_job(n, values, steps, per_job) for n in range(jobs)))
    git_init(root, commit=True)


def main(argv):
    kind, root = argv[1], argv[2]
    os.makedirs(root, exist_ok=True)
    if kind == "dense-lint":
        checks_over_files(root, int(argv[3]), int(argv[4]), True)
    elif kind == "mutable-refs":
        checks_over_files(root, int(argv[3]), int(argv[4]), False)
    elif kind == "invalid-names":
        invalid_names(root, int(argv[3]))
    elif kind == "one-check-files":
        one_check_files(root, int(argv[3]))
    elif kind == "matrix-fan":
        matrix_fan(root, int(argv[3]), int(argv[4]))
    elif kind == "matrix-jobs":
        matrix_jobs(root, int(argv[3]), int(argv[4]), int(argv[5]), int(argv[6]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
