#!/usr/bin/env python3
# Checks the placeholders left in a shipped file: every weak symbol of ours that the file
# references and nothing defines (a neighbour declared weak and not built yet) must be on the
# component's list, and every name on the list must still be such a symbol, so that the list
# shrinks as the neighbours are built. The toolchain's own weak references (versioned names, names
# in the implementation's reserved space) are not ours and are skipped.
#   check_weak_symbols.py <shipped file> [<list file>]
# The list holds one name per line (C++ names as c++filt prints them); '#' starts a comment.
import subprocess
import sys


def unresolved_weak(path):
    out = subprocess.run(['nm', '-P', path], check=True, capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2 or fields[1] not in ('w', 'v'):
            continue
        name = fields[0]
        if '@' in name or (name.startswith('_') and not name.startswith('_Z')):
            continue
        names.append(name)
    if not names:
        return set()
    shown = subprocess.run(['c++filt'], input='\n'.join(names) + '\n', check=True,
                           capture_output=True, text=True).stdout
    return set(shown.splitlines())


def listed(path):
    if not path:
        return set()
    with open(path, encoding='utf-8') as f:
        return {l.split('#', 1)[0].strip() for l in f} - {''}


def main(argv):
    found, expected = unresolved_weak(argv[1]), listed(argv[2] if len(argv) > 2 else None)
    problems = [f'weak and not on the list: {n}' for n in sorted(found - expected)]
    problems += [f'on the list and no longer a weak placeholder: {n}' for n in sorted(expected - found)]
    for p in problems:
        print(f'{argv[1]}: {p}')
    print(f'{argv[1]}: {len(found)} weak placeholders, {len(problems)} problems')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
