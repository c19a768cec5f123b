#!/usr/bin/env python3
"""The layers of the code, read from the CMake targets, which are their one statement.

Each library lists its files and the libraries it links; a file may include a header of its
own target or of a target its target links (directly, or through what those link publicly),
never another, so what this accepts the linker accepts too. Checks src/ and tools/:
  - every source file under src/ belongs to one target, and none is compiled into two;
  - every include of a header under src/ follows the links;
  - README's "Layers" block lists the same links, one target a line.
Prints each fault and exits 1 when there is one.

  check-layers.py                      check the tree
  check-layers.py --graph              print the libraries' links as README shows them
  check-layers.py --may-include F H    whether file F (under src/ or tools/) may include H:
                                       prints "allowed" or "refused"
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LISTS = [ROOT / "src" / "CMakeLists.txt", *sorted((ROOT / "tools").glob("*/CMakeLists.txt"))]
README_START = "<!-- layers: made by scripts/check-layers.py --graph -->"
README_END = "<!-- end of layers -->"
COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries)\s*\(([^()]*)\)")


def read_targets():
    owner = {}  # file relative to ROOT -> target
    links = {}  # target -> {"PUBLIC": [...], "PRIVATE": [...]}
    libraries, twice = set(), []
    for lists in LISTS:
        text = re.sub(r"#[^\n]*", "", lists.read_text())
        base = lists.parent
        for command, body in COMMAND.findall(text):
            words = body.split()
            target, rest = words[0], words[1:]
            if command == "target_link_libraries":
                kind = "PUBLIC"
                entry = links.setdefault(target, {"PUBLIC": [], "PRIVATE": []})
                for word in rest:
                    if word in ("PUBLIC", "PRIVATE", "INTERFACE"):
                        kind = "PRIVATE" if word == "PRIVATE" else "PUBLIC"
                    else:
                        entry[kind].append(word)
                continue
            links.setdefault(target, {"PUBLIC": [], "PRIVATE": []})
            if command == "add_library":
                libraries.add(target)
            for word in rest:
                if not word.endswith((".cpp", ".h")):
                    continue
                word = word.replace("${PROJECT_SOURCE_DIR}", str(ROOT))
                path = (base / word).resolve().relative_to(ROOT).as_posix()
                if path in owner:
                    twice.append(f"layers: {path} is compiled into {owner[path]} and {target}")
                owner[path] = target
    ours = {t for t in links if t.startswith("kelvarin")}
    for entry in links.values():
        for kind in entry:
            entry[kind] = [d for d in entry[kind] if d in ours]
    return owner, {t: links[t] for t in ours}, libraries, twice


def visible(target, links):
    """The targets whose headers `target`'s own files may include."""
    seen = {target}
    todo = list(links[target]["PUBLIC"] + links[target]["PRIVATE"])
    while todo:
        t = todo.pop()
        if t not in seen:
            seen.add(t)
            todo.extend(links[t]["PUBLIC"])
    return seen


def graph_lines(links, libraries):
    layers = sorted(libraries)
    width = max(len(t) for t in layers)
    lines = []
    for t in layers:
        deps = links[t]["PUBLIC"] + links[t]["PRIVATE"]
        if deps:
            lines.append(f"{t.ljust(width)} -> {', '.join(sorted(deps))}")
    return lines


def may_include(path, header, owner, links):
    source, included = owner.get(path), owner.get("src/" + header)
    if source is None or included is None:
        return None
    return included in visible(source, links)


def check(owner, links, libraries, twice):
    faults = list(twice)
    src = ROOT / "src"
    for file in sorted(src.rglob("*")):
        rel = file.relative_to(ROOT).as_posix()
        if file.suffix in (".cpp", ".h") and rel not in owner:
            faults.append(f"layers: {rel} belongs to no target")
    for rel, target in sorted(owner.items()):
        text = (ROOT / rel).read_text()
        for header in re.findall(r'#include "([^"]+/[^"]+)"', text):
            if may_include(rel, header, owner, links) is False:
                faults.append(f"layers: {rel} ({target}) includes {header} "
                              f"({owner['src/' + header]}), which {target} does not link")
    readme = (ROOT / "README.md").read_text()
    block = readme.partition(README_START)[2].partition(README_END)[0]
    shown = [line for line in block.splitlines() if "->" in line]
    if shown != graph_lines(links, libraries):
        faults.append("layers: README's layers block differs from the CMake targets; "
                      "it should read:\n" + "\n".join(graph_lines(links, libraries)))
    return faults


def main(args):
    owner, links, libraries, twice = read_targets()
    if args[:1] == ["--graph"]:
        print("\n".join(graph_lines(links, libraries)))
        return 0
    if args[:1] == ["--may-include"] and len(args) == 3:
        answer = may_include(args[1], args[2], owner, links)
        if answer is None:
            print(f"layers: {args[1]} or src/{args[2]} belongs to no target")
            return 2
        print("allowed" if answer else "refused")
        return 0
    faults = check(owner, links, libraries, twice)
    for fault in faults:
        print(fault)
    if not faults:
        print(f"layers: {len(owner)} files in {len(links)} targets; every include follows the links")
    return 1 if faults else 0


sys.exit(main(sys.argv[1:]))
