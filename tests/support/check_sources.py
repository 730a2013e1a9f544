#!/usr/bin/env python3
# Source checker of the tree, run as a test: it fails on calls the project does not use (unbounded
# string writes, unchecked number conversions), tab indentation, C and C++ files that the tree's
# .clang-format would change, a source file that does not open with a comment saying what it is
# for, and paths of one particular machine. Every hit is printed
# as file:line: message. A call that must stay (a platform function whose contract is the
# unbounded copy itself) carries "checker: allow <call>" in a comment on its line.
import os
import re
import shutil
import subprocess
import sys
import sysconfig

BANNED_CALLS = {
    'sprintf': 'unbounded write: use snprintf',
    'vsprintf': 'unbounded write: use vsnprintf',
    'strcpy': 'unbounded copy: use a bounded copy (snprintf, memcpy of a known length)',
    'strcat': 'unbounded append: use a bounded append',
    'gets': 'unbounded read: use fgets',
    'strtok': 'hidden global state: use strtok_r or a string_view split',
    'atoi': 'unchecked conversion: use strtol with an end check',
    'atol': 'unchecked conversion: use strtol with an end check',
    'atoll': 'unchecked conversion: use strtoll with an end check',
    'atof': 'unchecked conversion: use strtod with an end check',
}
BANNED_RE = re.compile(r'(?<![\w.>])(?:std::)?(' + '|'.join(BANNED_CALLS) + r')\s*\(')

C_FAMILY = ('.c', '.cc', '.cpp', '.h', '.hpp')
HASH_COMMENT = ('.py', '.sh', '.cmake', '.supp')
SLASH_COMMENT = C_FAMILY + ('.java',)


def machine_path_pattern(root):
    """What belongs to this machine rather than to the tree: a path below the checkout, the user's
    home or the JDK, and the multiarch library folder's name. They are read off the machine, so
    that no path of any one machine is written down here either."""
    folders = {os.path.realpath(root), os.path.realpath(os.path.expanduser('~'))}
    javac = shutil.which('javac')
    if javac:
        folders.add(os.path.dirname(os.path.dirname(os.path.realpath(javac))))
    folders.discard('/')  # a home of / says nothing about the machine
    parts = [re.escape(f.rstrip('/')) + '/' for f in sorted(folders)]
    multiarch = sysconfig.get_config_var('MULTIARCH')
    if multiarch:
        parts.append(r'(?<![\w.-])' + re.escape(multiarch) + r'(?![\w.-])')
    return re.compile('|'.join(parts))


def tracked_files(root):
    try:
        out = subprocess.run(['git', '-C', root, 'ls-files', '-co', '--exclude-standard'],
                             check=True, capture_output=True, text=True).stdout
        names = out.splitlines()
    except (OSError, subprocess.CalledProcessError):
        names = []
        for d, dirs, files in os.walk(root):
            dirs[:] = [x for x in dirs if not x.startswith(('build', '.git'))]
            names += [os.path.relpath(os.path.join(d, f), root) for f in files]
    return sorted(n for n in names if os.path.isfile(os.path.join(root, n)))


def is_checked(name):
    if '/corpus/' in name:
        return False
    base = os.path.basename(name)
    return base == 'CMakeLists.txt' or base.endswith(SLASH_COMMENT + HASH_COMMENT)


def strip_c_comments_and_strings(text):
    """Blanks out comments and string/char literals, keeping line structure."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(c + ' ' * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def opens_with_comment(name, lines):
    body = [l for l in lines if l.strip()]
    if body and body[0].startswith('#!'):
        body = body[1:]
    if not body:
        return False
    first = body[0].lstrip()
    if name.endswith(SLASH_COMMENT):
        return first.startswith(('//', '/*'))
    return first.startswith('#')


def check_file(root, name, machine_re):
    path = os.path.join(root, name)
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
    except UnicodeDecodeError:
        return [f'{name}:1: not UTF-8 text']
    lines = text.split('\n')
    hits = []
    if not opens_with_comment(name, lines):
        hits.append(f'{name}:1: the file does not open with a comment saying what it is for')
    for no, line in enumerate(lines, 1):
        indent = line[:len(line) - len(line.lstrip())]
        if '\t' in indent:
            hits.append(f'{name}:{no}: tab in indentation')
        if machine_re.search(line):
            hits.append(f'{name}:{no}: path of one machine: {line.strip()}')
    if name.endswith(C_FAMILY):
        code = strip_c_comments_and_strings(text).split('\n')
        for no, (line, raw) in enumerate(zip(code, lines), 1):
            for m in BANNED_RE.finditer(line):
                call = m.group(1)
                if f'checker: allow {call}' in raw:
                    continue
                hits.append(f'{name}:{no}: {call}(): {BANNED_CALLS[call]}')
    return hits


def check_format(root, names):
    """C and C++ files as the tree's .clang-format lays them out (clang-format-14 or clang-format)."""
    tool = next((t for t in ('clang-format-14', 'clang-format') if shutil.which(t)), None)
    if tool is None:
        return ['clang-format: not installed (build.sh installs it)']
    hits = []
    for start in range(0, len(names), 200):
        batch = names[start:start + 200]
        run = subprocess.run([tool, '--dry-run', '--style=file'] + batch, cwd=root,
                             capture_output=True, text=True)
        for line in run.stderr.splitlines():
            m = re.match(r'(.+?):(\d+):\d+: warning: code should be clang-formatted', line)
            if m:
                where = f'{os.path.relpath(os.path.join(root, m.group(1)), root)}:{m.group(2)}'
                hits.append(f'{where}: not laid out as .clang-format says (run clang-format -i)')
    return hits


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else
                           os.path.join(os.path.dirname(__file__), '..', '..'))
    files = [n for n in tracked_files(root) if is_checked(n)]
    machine_re = machine_path_pattern(root)
    hits = []
    for name in files:
        hits += check_file(root, name, machine_re)
    hits += check_format(root, [n for n in files if n.endswith(C_FAMILY)])
    for h in hits:
        print(h)
    print(f'check_sources: {len(files)} files, {len(hits)} problems')
    return 1 if hits else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
