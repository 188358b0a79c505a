#!/usr/bin/env python3
"""The include check (run by ctest as include_layers): every quoted include of a header
of this tree names its folder from the source root, and no folder includes one of a
higher layer.

    measure                          nothing else
    device, project, widgets         measure
    output                           project, device, widgets, measure
    app                              everything above
    tools                            everything but app and widgets
    tests, bench, fuzz               anything
    (the screenshot tool, app/**/screenshots/, also tests/support)

Prints one line per offending include and exits 1 when there is one.
Usage: check-layers.py [ROOT]
"""
import os
import re
import sys

ALLOWED = {
    'measure': {'measure'},
    'device': {'device', 'measure'},
    'project': {'project', 'measure'},
    'widgets': {'widgets', 'measure'},
    'output': {'output', 'project', 'device', 'widgets', 'measure'},
    'app': {'app', 'output', 'widgets', 'project', 'device', 'measure'},
    'tools': {'tools', 'output', 'project', 'device', 'measure'},
}
UNRESTRICTED = {'tests', 'bench', 'fuzz'}
SKIP_DIRS = {'.git'}

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
sources = []
for top in sorted(ALLOWED.keys() | UNRESTRICTED):
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
        dirnames[:] = [d for d in dirnames if d not in SKIP_DIRS]
        for name in filenames:
            if name.endswith(('.cpp', '.h')):
                sources.append(os.path.relpath(os.path.join(dirpath, name), root))
known = set(sources)
by_name = {}
for f in sources:
    if f.endswith('.h'):
        by_name.setdefault(os.path.basename(f), []).append(f)

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
faults = []
for f in sorted(sources):
    layer = f.split(os.sep)[0]
    with open(os.path.join(root, f), encoding='utf-8') as fh:
        text = fh.read()
    for m in include.finditer(text):
        name = m.group(1)
        line = text.count('\n', 0, m.start()) + 1
        if name in known:
            target = name
        else:
            beside = os.path.normpath(os.path.join(os.path.dirname(f), name))
            found = [beside] if beside in known else by_name.get(os.path.basename(name), [])
            if not found:
                continue  # generated headers, moc files
            target = found[0]
            faults.append(f'{f}:{line}: "{name}" does not name its folder (write "{target}")')
        used = target.split(os.sep)[0]
        # The screenshot tool draws its windows with the tests' synthetic results.
        if 'screenshots' in f.split(os.sep) and target.startswith('tests/support/'):
            continue
        if layer in ALLOWED and used not in ALLOWED[layer]:
            faults.append(f'{f}:{line}: {layer}/ includes {target}, a layer above it')

for fault in faults:
    print(fault)
if faults:
    print(f'{len(faults)} include(s) break the layers or name no folder', file=sys.stderr)
    sys.exit(1)
print(f'{len(sources)} files: every include names its folder and keeps to the layers')
