#!/usr/bin/env python3
"""The report of bench/build.sh: totals from the timing launcher's records
and the heaviest translation units with their preprocessed line counts.

  report.py BUILD_DIR TIMES HEADER_FILE WALL_CONFIGURE_US WALL_BUILD_US PEAK_KIB JOBS
  report.py --top BUILD_DIR TIMES      (the 20 heaviest sources, one a line)
  report.py --lines BUILD_DIR SOURCE   (a source's preprocessed line count, alone
                                       even where the build compiles it in a unity batch)
  report.py --command BUILD_DIR SOURCE (the directory and command that compile it alone,
                                       into no object file)
  report.py --sources BUILD_DIR        (every source the build compiles, one a line)
"""
import json, os, shlex, subprocess, sys


def commands(build):
    """object path (relative to the build folder) -> (directory, argv, source)."""
    out = {}
    for e in json.load(open(os.path.join(build, "compile_commands.json"))):
        argv = shlex.split(e["command"])
        if "-o" not in argv:
            continue
        obj = argv[argv.index("-o") + 1]
        out[os.path.abspath(os.path.join(e["directory"], obj))] = (e["directory"], argv, e["file"])
    return out


def unity_members(path):
    """The sources a unity batch includes, in order; [] for any other file."""
    if not os.path.basename(path).startswith("unity_"):
        return []
    try:
        lines = open(path).read().splitlines()
    except OSError:
        return []
    return [l.split('"')[1] for l in lines if l.startswith('#include "')]


def source_commands(build):
    """source -> (directory, argv) that compiles it alone: a member of a unity
    batch takes its batch's command with the batch swapped for itself."""
    out = {}
    for directory, argv, src in commands(build).values():
        src = os.path.abspath(os.path.join(directory, src))
        out[src] = (directory, argv)
        for member in unity_members(src):
            alone = [member if os.path.abspath(os.path.join(directory, a)) == src else a for a in argv]
            out[os.path.abspath(member)] = (directory, alone)
    return out


def records(build, times):
    rows = []
    for line in open(times):
        parts = line.split()
        if len(parts) < 3:
            continue
        cpu, rss, out = float(parts[0]), int(parts[1]), parts[2]
        rows.append((cpu, rss, os.path.abspath(os.path.join(build, out))))
    return rows


def preprocessed_lines(directory, argv):
    args, skip = [], False
    for a in argv:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT"):
            skip = True
            continue
        if a in ("-c", "-MD"):
            continue
        args.append(a)
    # Launchers in front of the compiler are dropped.
    while args and not os.path.basename(args[0]).endswith(("g++", "c++", "gcc", "cc", "clang++")):
        args.pop(0)
    r = subprocess.run(args + ["-E", "-o", "-"], cwd=directory, capture_output=True)
    return r.stdout.count(b"\n") if r.returncode == 0 else None


def top(build, times, n=20):
    cmds = commands(build)
    units = [(cpu, rss, cmds[o]) for cpu, rss, o in records(build, times) if o in cmds]
    units.sort(key=lambda u: -u[0])
    return units[:n]


def main():
    if sys.argv[1] == "--top":
        for _, _, (_, _, src) in top(sys.argv[2], sys.argv[3]):
            print(src)
        return
    if sys.argv[1] == "--sources":
        for src in source_commands(sys.argv[2]):
            if not unity_members(src):
                print(src)
        return
    if sys.argv[1] == "--command":
        found = source_commands(sys.argv[2]).get(os.path.abspath(sys.argv[3]))
        if not found:
            sys.exit(1)
        # A member compiled alone must not take its batch's object file: the
        # build would link one member's code in place of the batch's.
        argv = list(found[1])
        argv[argv.index("-o") + 1] = os.devnull
        print(found[0])
        print(shlex.join(argv))
        return
    if sys.argv[1] == "--lines":
        build, src = sys.argv[2], os.path.abspath(sys.argv[3])
        found = source_commands(build).get(src)
        print((found and preprocessed_lines(*found)) or "?")
        return
    build, times, header, conf_us, build_us, peak_kib, jobs = sys.argv[1:8]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    rows = records(build, times)
    cmds = commands(build)
    cpu = sum(r[0] for r in rows)
    compiles = [r for r in rows if r[2] in cmds]
    links = [r for r in rows if r[2] not in cmds]
    print(open(header).read().strip())
    print(f"configure {int(conf_us) / 1e6:.1f} s, build {int(build_us) / 1e6:.1f} s wall ({int(build_us) / 6e7:.1f} min)")
    print(f"CPU {cpu:.0f} s ({cpu / 3600:.2f} h): {len(compiles)} compiles {sum(r[0] for r in compiles):.0f} s, "
          f"{len(links)} links and archives {sum(r[0] for r in links):.0f} s")
    print(f"on 2 cores that is about {cpu / 2 / 60:.0f} min of CPU-bound build")
    heavy = max(rows, key=lambda r: r[1]) if rows else (0, 0, "?")
    print(f"peak memory of the build: {int(peak_kib) // 1024} MiB (machine's used memory); "
          f"heaviest single process {heavy[1] // 1024} MiB ({os.path.relpath(heavy[2], build)})")
    print("the 20 heaviest translation units:")
    print(f"  {'unit':<70} {'CPU s':>7} {'MiB':>6} {'lines':>9}")
    for c, rss, (directory, argv, src) in top(build, times):
        lines = preprocessed_lines(directory, argv)
        rel = os.path.relpath(src, root) if src.startswith(root) else os.path.relpath(src, build)
        print(f"  {rel:<70} {c:7.1f} {rss // 1024:6d} {lines if lines is not None else '?':>9}")


if __name__ == "__main__":
    main()
