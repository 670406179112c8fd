# startup_order_split.py MAP ORDER: prints ORDER (a symbol ordering file)
# with the functions that have an input section of their own first, then
# those that live in a whole object's .text, each group in its first-run
# order. lld places a whole .text where its first listed function falls,
# so listing those first would spread the start's own small functions
# between megabytes of archive code. MAP is lld's -Map of the link.
import re
import subprocess
import sys

# A map line: address, load address, size, alignment, then the name indented
# by its depth (0 an output section, 8 an input section, 16 a symbol).
LINE = re.compile(r"^\s*([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+(\d+) (\s*)(.*)$")


def own_section_functions(map_path):
    """Demangled names of the .text functions that have a section of their own."""
    names, in_text, section = set(), False, None
    with open(map_path, errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            depth, name = len(m.group(5)), m.group(6).strip()
            if depth == 0:
                in_text = name == ".text"
            elif in_text and depth == 8:
                section = name.rsplit(":(", 1)[-1].rstrip(")")
            elif in_text and depth == 16 and section and section.startswith(".text.") \
                    and not section.startswith(".text.unlikely"):
                names.add(name)
    return names


def main(map_path, order_path):
    with open(order_path) as f:
        order = [line.strip() for line in f if line.strip()]
    demangled = subprocess.run(["c++filt"], input="\n".join(order), capture_output=True, text=True,
                               check=True).stdout.splitlines()
    own = own_section_functions(map_path)
    first = [s for s, d in zip(order, demangled) if d in own]
    rest = [s for s, d in zip(order, demangled) if d not in own]
    sys.stderr.write(f"startup_order_split.py: {len(first)} functions in sections of their own, "
                     f"{len(rest)} in whole-object sections\n")
    print("\n".join(first + rest))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
