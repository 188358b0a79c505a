#!/usr/bin/env python3
"""Rewrites every quoted include of a header of this tree to name its folder from the
source root: `#include "CachedDataSet.h"` in any folder becomes
`#include "project/CachedDataSet.h"`.

Run from anywhere: `python3 scripts/rewrite-includes.py [ROOT]`. A header is looked up
beside the including file first, then by its name anywhere in the tree; a name that
two folders hold, seen from a third, is reported and left alone. Includes that are not
headers of the tree (generated headers, moc files, system headers) stay as they are.
The files it rewrites are
clang-formatted afterwards (their includes sort anew). Running it again changes nothing.
"""
import os
import re
import shutil
import subprocess
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
listed = subprocess.check_output(
    ['git', 'ls-files', '--cached', '--others', '--exclude-standard', '*.cpp', '*.h'],
    cwd=root, text=True).split()
sources = [f for f in listed if os.path.exists(os.path.join(root, f))]
known = set(sources)
by_name = {}
for f in sources:
    if f.endswith('.h'):
        by_name.setdefault(os.path.basename(f), []).append(f)

include = re.compile(r'^(\s*#\s*include\s+")([^"]+)(")', re.M)
problems = 0
changed = []
for f in sources:
    here = os.path.dirname(f)

    def rewrite(m):
        global problems
        name = m.group(2)
        beside = os.path.normpath(os.path.join(here, name))
        if beside in known:
            target = beside
        elif name in known:
            return m.group(0)
        else:
            found = by_name.get(os.path.basename(name), [])
            if len(found) > 1:
                print(f'{f}: "{name}" is ambiguous: {", ".join(found)}', file=sys.stderr)
                problems += 1
                return m.group(0)
            if not found:
                return m.group(0)
            target = found[0]
        return m.group(1) + target + m.group(3)

    path = os.path.join(root, f)
    with open(path, encoding='utf-8') as fh:
        text = fh.read()
    new = include.sub(rewrite, text)
    if new != text:
        with open(path, 'w', encoding='utf-8') as fh:
            fh.write(new)
        changed.append(path)
if changed and shutil.which('clang-format'):
    subprocess.check_call(['clang-format', '-i', *changed])
print(f'{len(changed)} files rewritten')
sys.exit(1 if problems else 0)
