#!/usr/bin/env python3
"""The layers of src/ as the includes show them: each folder (and each floor
of the table engine) may include only itself and the layers below it.

Usage: include_layers.py <src dir>. Prints each include that runs upward and
exits 1 when there is one.
"""
import os
import re
import sys

# What each layer may include besides itself. The engine's top floor (work
# areas, structure changes, table creation and appends) sees every floor.
BELOW = {
    "platform": [],
    "xbase/base": ["platform"],
    "xbase/dbf": ["platform", "xbase/base"],
    "xbase/expr": ["platform", "xbase/base", "xbase/dbf"],
    "xbase/cdx": ["platform", "xbase/base", "xbase/dbf", "xbase/expr"],
    "xbase": ["platform", "xbase/base", "xbase/dbf", "xbase/expr", "xbase/cdx"],
    "store": ["platform", "xbase"],
    # The upgrade window's port: what the window shows and what a front-end
    # draws, the one part of qckstart the front-ends see.
    "qckstart/port": ["platform"],
    "qckstart": ["platform", "xbase", "store", "qckstart/port"],
    "ui": ["platform", "qckstart/port"],
    "steps": ["platform", "xbase", "store", "qckstart"],
    # A sample is made by the steps, run with the scripted screen of ui.
    "sample": ["platform", "xbase", "store", "qckstart", "steps", "ui"],
    "upgradeit": ["platform", "xbase", "store", "qckstart", "steps", "sample", "ui"],
}


# Files of a folder that form a layer of their own.
PORT = {f"qckstart/{n}" for n in ("screen.h", "screen.cc", "dialog.h", "dialog.cc")}


def layer_of(path):
    """The layer a path below src/ belongs to: its deepest listed folder."""
    if path in PORT:
        return "qckstart/port"
    parts = path.split("/")[:-1]
    for n in range(len(parts), 0, -1):
        name = "/".join(parts[:n])
        if name in BELOW:
            return name
    return None


def allowed(own, target):
    if target == own or (target == "qckstart/port" and own.startswith("qckstart")):
        return True
    for low in BELOW[own]:
        # A layer named without its floors is below with all of them.
        if target == low or target.startswith(low + "/"):
            return True
    return False


def main():
    src = sys.argv[1]
    bad = []
    for root, _, files in os.walk(src):
        for f in sorted(files):
            if not f.endswith((".h", ".cc", ".h.in")):
                continue
            rel = os.path.relpath(os.path.join(root, f), src).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                bad.append(f"{rel}: in no known layer")
                continue
            with open(os.path.join(root, f), encoding="utf-8") as fh:
                for n, line in enumerate(fh, 1):
                    m = re.match(r'#include "([^"]+)"', line)
                    if not m:
                        continue
                    target = layer_of(m.group(1))
                    if target is not None and not allowed(own, target):
                        bad.append(f"{rel}:{n}: {own} includes {m.group(1)} ({target})")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
