#!/usr/bin/env python3
# Source checker of the tree, run as a test: it fails on calls the project does not use (unbounded
# string writes, unchecked number conversions), tab indentation, C and C++ files that the tree's
# .clang-format would change, a source file that does not open with a comment saying what it is
# for, paths of one particular machine, an include that goes against the direction of the tree's
# layers, and a local copy of a result code that the subsystem's result header names. Every hit
# is printed as file:line: message. A call that must stay (a platform function whose contract is
# the unbounded copy itself) carries "checker: allow <call>" in a comment on its line.
import functools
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


# The order of the layers inside one area. A folder's code may include the folders of the layers
# below its own, never one beside it or above it; a lower layer reaches an upper one only through
# the functions that a neighbour header of its own declares (weak where the upper layer may be
# absent) and the upper layer defines: nfc/controller/neighbours.h for the NFC library, the
# bridge-facing headers of the content player's layers. The folders of one layer are listed
# together; an entry ending in '*' names the files of a folder that start so, which then form a
# layer of their own inside it. Between areas, and between folders that no order names, the
# components' own declarations decide (see component_edges).
LAYER_ORDERS = {
    'content': (('content/base',), ('content/net',), ('content/stage',),
                ('content/gl', 'content/script', 'content/plugins'), ('content/player',),
                # The script machine's operation handlers work on the player's records.
                ('content/script/pz_ops_*',), ('content/bridge',)),
    'nfc': (('nfc/controller',), ('nfc/library',)),
    # The device-management engine and its two clients: the engine's platform layer, its
    # utilities, the client platform services built on both (registry, storage, connections),
    # the engine itself (its core, HTTP, SyncML and protocol folders are one layer), its
    # management objects, then each client's lower and upper half.
    'dm': (('dm/sdk/source/platform',), ('dm/sdk/source/pkg/util',),
           ('dm/sdk/source/platform/qxa_client_pl_*', 'dm/sdk/source/platform/qxa_comm_pl_*'),
           ('dm/sdk/source/engine',), ('dm/sdk/source/mo',), ('dm/dma/core', 'dm/jni/plclient'),
           ('dm/dma/bl', 'dm/jni/app'),
           ('dm/fwuclient', 'dm/eraseagent')),
}

# Includes against the direction that stay for now, each by file and included header. The
# change that clears an edge deletes its lines.
INCLUDE_EXCEPTIONS = {
    # The loader reports its refusals through the bridge's ErrorOut (its result codes come from
    # content/base/pz_result.h); the edge goes when the player declares ErrorOut in a neighbour
    # header of its own, as the stage and the script machine do.
    ('content/player/pz_load_util.h', 'content/bridge/pze_error.h'),
}

SYSTEM_CODE_SKIP = ('tests/', 'bench/', 'fuzz/')

# Each subsystem's result headers: the folder, the result type, the header (and prefix) of the
# codes its modules share, and the headers of the codes that one module alone returns. Each value
# has one name: no value is named by two of the headers, and code of the folder names a result
# only from its header (a local constant of the result type, or a local error definition, whose
# value is one of the headers' codes is a copy; so is a local success constant of value 0). A
# code that a second module comes to return moves to the shared header.
RESULT_HEADERS = (
    ('dm/', 'uint16_t', ('dm/sdk/source/platform/qxa_pl.h', 'QXA_ERR_'),
     (('dm/sdk/source/engine/syncml/sml/sml_def.h', 'SML_ERR_'),
      ('dm/sdk/source/engine/syncml/sml/xlt_dec.h', 'SML_ERR_'),
      ('dm/sdk/source/engine/tdm/tree/tree.h', 'TREE_ERR_'),
      ('dm/sdk/source/engine/tdm/dl/omadl.h', 'TDL_ERR_'),
      ('dm/sdk/source/engine/http/http_client.h', 'QXA_HTTP_ERR_'),
      ('dm/sdk/source/platform/qxa_client_pl_storage.h', 'QXA_ERR_'),
      ('dm/sdk/source/engine/core/qxa_scheduler.h', 'QXA_ERR_'),
      ('dm/sdk/source/engine/tdm/trg/trg_notification.h', 'TRG_ERR_'),
      ('dm/sdk/source/engine/tdm/trg/trg_bootauth.h', 'TRG_ERR_'),
      ('dm/sdk/source/engine/tdm/tdm_control.h', 'TDM_ERR_'),
      ('dm/sdk/source/engine/tdm/sess/session.h', 'SESS_ERR_'),
      ('dm/sdk/source/engine/tdm/sess/sess_bootwap.h', 'SESS_ERR_'),
      ('dm/sdk/source/engine/tdm/sess/sess_context.h', 'SESS_ERR_'),
      ('dm/sdk/source/engine/tdm/sess/sess_get.h', 'SESS_ERR_'),
      ('dm/sdk/source/engine/tdm/sess/sess_largeobj.h', 'SESS_ERR_'),
      ('dm/sdk/source/engine/tdm/sess/sess_process.h', 'SESS_ERR_'),
      ('dm/sdk/source/engine/tdm/sess/sess_uialert.h', 'SESS_ERR_'))),
)


def cmake_calls(text, command):
    """The argument words of every call of `command` in a CMake list file, comments dropped."""
    text = re.sub(r'#[^\n]*', '', text)
    calls = []
    for m in re.finditer(r'\b' + command + r'\s*\(', text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        calls.append(text[m.end():i - 1].split())
    return calls


def component_edges(root, names):
    """Each component folder and the component folders its code may include: those of its
    DEPENDS, PRIVATE_DEPENDS and WHOLE entries, and theirs in turn. Entries that are not
    components of the tree (system libraries) are left out."""
    keywords = {'SOURCES', 'SHIPPED_SOURCES', 'KIND', 'OUTPUT', 'OUTPUT_DIR', 'EXPORTS',
                'PUBLIC_INCLUDE', 'DEPENDS', 'PRIVATE_DEPENDS', 'WHOLE', 'DEFINES', 'TEST_SHARED',
                'STAND_IN', 'NAME', 'WEAK_LIST'}
    folder_of, uses = {}, {}
    for name in names:
        if os.path.basename(name) != 'CMakeLists.txt' or name.startswith(SYSTEM_CODE_SKIP):
            continue
        folder = os.path.dirname(name)
        with open(os.path.join(root, name), encoding='utf-8') as f:
            text = f.read()
        for words in cmake_calls(text, 'tavi_component'):
            key, deps, component = None, [], None
            for w in words:
                if w in keywords:
                    key = w
                elif key == 'NAME':
                    component = w
                elif key in ('DEPENDS', 'PRIVATE_DEPENDS', 'WHOLE'):
                    deps.append(re.sub(r'_(core|testable)$', '', w))
            if component:
                folder_of[component] = folder
                uses.setdefault(folder, set()).update(deps)
    edges = {}
    for folder, deps in uses.items():
        seen, todo = set(), [d for d in deps if d in folder_of]
        while todo:
            dep = todo.pop()
            target = folder_of[dep]
            if target in seen:
                continue
            seen.add(target)
            todo += [d for d in uses.get(target, ()) if d in folder_of]
        seen.discard(folder)
        edges[folder] = seen
    return edges


def deepest(path, folders):
    best = None
    for f in folders:
        if path.startswith(f + '/') and (best is None or len(f) > len(best)):
            best = f
    return best


def layer_of(path):
    """The area, rank and entry of the most specific layer entry that holds `path`."""
    best = None
    for area, layers in LAYER_ORDERS.items():
        for rank, layer in enumerate(layers):
            for entry in layer:
                prefix = entry[:-1] if entry.endswith('*') else entry + '/'
                if path.startswith(prefix) and (best is None or len(entry) > len(best[2])):
                    best = (area, rank, entry)
    return best


def include_refusal(source, header, edges):
    """Why `source` may not include `header` (both paths from the root), or None."""
    if header.startswith(SYSTEM_CODE_SKIP):
        return 'system code includes test, benchmark or fuzz code'
    if header.startswith('platform/'):
        return None  # the stand-ins serve every folder
    if source.startswith('platform/'):
        return 'a platform stand-in includes system code'
    here, there = layer_of(source), layer_of(header)
    if here and there and here[0] == there[0]:
        if here[2] == there[2] or here[1] > there[1]:
            return None
        where = 'beside' if here[1] == there[1] else 'above'
        return f'{here[2]} includes {there[2]}, a layer {where} it in the {here[0]} order'
    mine, theirs = deepest(source, edges), deepest(header, edges)
    if theirs is None or mine == theirs or theirs in edges.get(mine, ()):
        return None
    return f'{mine} includes {theirs}, which its component does not depend on'


@functools.lru_cache(maxsize=None)
def source_lines(root, name):
    """The lines of a file of the tree, read once for the checks that look at code line by line
    (undecodable bytes replaced: these checks only match ASCII)."""
    with open(os.path.join(root, name), encoding='utf-8', errors='replace') as f:
        return tuple(f.read().split('\n'))


def check_includes(root, names):
    edges = component_edges(root, names)
    include_re = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
    hits = []
    for name in names:
        if name.startswith(SYSTEM_CODE_SKIP) or not name.endswith(C_FAMILY):
            continue
        lines = source_lines(root, name)
        for no, line in enumerate(lines, 1):
            m = include_re.match(line)
            if not m or (name, m.group(1)) in INCLUDE_EXCEPTIONS:
                continue
            why = include_refusal(name, m.group(1), edges)
            if why:
                hits.append(f'{name}:{no}: include against the layers: {why}')
    return hits


def result_codes(root, header, prefix):
    """The codes a result header defines: (line, name, value) in the order they stand."""
    codes = []
    for no, line in enumerate(source_lines(root, header), 1):
        m = re.match(r'\s*#\s*define\s+(' + prefix + r'\w+)\s+(0[xX][0-9a-fA-F]+|\d+)\b', line)
        if m:
            codes.append((no, m.group(1), int(m.group(2), 0)))
    return codes


INTEGER_TYPES = r'u?int(?:8|16|32|64)_t|(?:unsigned\s+)?(?:long\s+long|int|long|short)|unsigned|size_t'

SUCCESS_NAME_RE = re.compile(r'(?:^k(?:Ok|Success)$|_OK$)')


def check_result_copies(root, names):
    hits = []
    for folder, kind, shared, modules in RESULT_HEADERS:
        named = {}
        for header, prefix in (shared,) + modules:
            for no, code, value in result_codes(root, header, prefix):
                if value in named:
                    first, where = named[value]
                    hits.append(f'{header}:{no}: {code} names the value of {first} ({where}) again')
                else:
                    named[value] = (code, header)
        copy_re = re.compile(r'^\s*(?:static\s+)?(?:inline\s+)?constexpr\s+(' + INTEGER_TYPES +
                             r')\s+(\w+)\s*=\s*(0[xX][0-9a-fA-F]+|\d+)\s*;'
                             r'|^\s*#\s*define\s+(\w*(?:ERR|_OK\b)\w*)\s+\(?(0[xX][0-9a-fA-F]+|\d+)u?\)?\s*(?:/[/*].*)?$')
        # The result type and its signed twin (a result travels as one where a peer keeps it
        # signed); any wider integer only under an error's name, since small sizes and counts
        # share their values with the low codes.
        result_types = {kind, kind[1:] if kind.startswith('u') else 'u' + kind}
        own = {header for header, _ in (shared,) + modules}
        for name in names:
            if (not name.startswith(folder) or not name.endswith(('.c', '.cc', '.cpp', '.h')) or
                    name in own):
                continue
            lines = source_lines(root, name)
            for no, line in enumerate(lines, 1):
                m = copy_re.match(line)
                if not m:
                    continue
                if m.group(2):
                    if m.group(1) not in result_types and 'Err' not in m.group(2):
                        continue
                    local, value = m.group(2), m.group(3)
                else:
                    local, value = m.group(4), m.group(5)
                value = int(value, 0)
                if value == 0 and not SUCCESS_NAME_RE.search(local):
                    continue  # a zero that is not a success result (a first index, no flags)
                if value in named:
                    code, header = named[value]
                    hits.append(f'{name}:{no}: {local} copies the result code {code} ({header})')
    return hits


# Folders whose modules each number results of their own (the values of two modules collide by
# design; at most the plain success and failure are shared, in the subsystem's own result header):
# a result or status value is named in its module's header, beside the results that header
# documents, never in a source file of its own.
# A source file's constant whose name says a result is such a copy: a name ending in Ok or
# Ignored, or with Err, Error, Fail, Failed or Refused as a word of its own (kCenReadErrHigh).
MODULE_RESULT_FOLDERS = ('nfc/controller/', 'nfc/library/', 'wifidirect/engine/',
                         'wifidirect/connection/', 'emoji/', 'audio/', 'ocr/', 'scan/', 'mail/',
                         'media/', 'content/', 'attest/', 'platform/qseecom/')
LOCAL_RESULT_RE = re.compile(r'^\s*(?:static\s+)?constexpr\s+(?:' + INTEGER_TYPES +
                             r'|NFCSTATUS|jint|OMX_ERRORTYPE)\s+(k\w*)\s*=')
RESULT_WORD_RE = re.compile(r'(?:Ok|Ignored)\d*$|(?:Err|Error|Fail|Failed|Refused)(?=[A-Z0-9]|$)')


# Subsystems whose engine results are an enumeration of one header: (folder, header, the codes'
# prefix, the result type and its twin, the headers of modules that number results of their own).
# Anywhere else in the folder (header or source), a constant of the result type whose name says a
# result and whose value is one of the header's codes is a second name for that code
# (kStageProjectError beside ERR_PROJECT). A module's own header may name its own results, whose
# values may meet the engine's (the HTTP transfer's error codes, which come from the Java side).
ENUM_RESULT_HEADERS = (
    ('content/', 'content/base/pz_result.h', r'ERR_|kPze', ('int32_t', 'uint32_t'),
     ('content/net/rj_http_client_base.h',)),
)
ENUM_CODE_RE = r'^\s*(?:constexpr\s+\w+\s+)?((?:{prefix})\w*)\s*=\s*(0[xX][0-9a-fA-F]+|\d+)\s*[,;]'
TYPED_CONSTANT_RE = re.compile(r'^\s*(?:static\s+)?(?:inline\s+)?constexpr\s+(\w+)\s+(k\w*)\s*=\s*'
                               r'(0[xX][0-9a-fA-F]+|\d+)\s*;')


def check_enum_result_copies(root, names):
    hits = []
    for folder, header, prefix, types, own in ENUM_RESULT_HEADERS:
        code_re = re.compile(ENUM_CODE_RE.format(prefix=prefix))
        codes = {}
        for line in source_lines(root, header):
            m = code_re.match(line)
            if m:
                codes.setdefault(int(m.group(2), 0), m.group(1))
        for name in names:
            if (not name.startswith(folder) or not name.endswith(C_FAMILY) or
                    name in (header,) + own):
                continue
            for no, line in enumerate(source_lines(root, name), 1):
                m = TYPED_CONSTANT_RE.match(line)
                if not m or m.group(1) not in types:
                    continue
                local, value = m.group(2), int(m.group(3), 0)
                says_result = RESULT_WORD_RE.search(local) or SUCCESS_NAME_RE.search(local)
                if value in codes and says_result:
                    hits.append(f'{name}:{no}: {local} copies the result code {codes[value]} '
                                f'({header})')
    return hits


def check_module_results(root, names):
    hits = []
    for name in names:
        if not name.startswith(MODULE_RESULT_FOLDERS) or not name.endswith(('.c', '.cc', '.cpp')):
            continue
        for no, line in enumerate(source_lines(root, name), 1):
            m = LOCAL_RESULT_RE.match(line)
            if m and RESULT_WORD_RE.search(m.group(1)):
                hits.append(f'{name}:{no}: {m.group(1)} names a result outside its module\'s header')
    return hits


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
    hits += check_includes(root, files)
    hits += check_result_copies(root, files)
    hits += check_module_results(root, files)
    hits += check_enum_result_copies(root, files)
    hits += check_format(root, [n for n in files if n.endswith(C_FAMILY)])
    for h in hits:
        print(h)
    print(f'check_sources: {len(files)} files, {len(hits)} problems')
    return 1 if hits else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
