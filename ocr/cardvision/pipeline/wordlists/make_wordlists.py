#!/usr/bin/env python3
# Makes the nine word lists of the card reader from Debian's word-list packages, once, on request
# (the lists are kept beside this script; the build only converts them). Each list is one entry a
# line in UTF-8, lower case, sorted by UTF-16 code units, without duplicates; the Japanese list
# holds "phrase=reading" entries sorted with blanks removed; the Russian list is empty.
#
# Usage: make_wordlists.py [output directory]   (default: this script's directory)
import os
import sys

DICT = "/usr/share/dict"
SOURCES = [
    ("eng.txt", os.path.join(DICT, "american-english")),
    ("fra.txt", os.path.join(DICT, "french")),
    ("ger.txt", os.path.join(DICT, "ngerman")),
    ("esp.txt", os.path.join(DICT, "spanish")),
    ("ita.txt", os.path.join(DICT, "italian")),
    ("por.txt", os.path.join(DICT, "portuguese")),
]
KOREAN = "/usr/share/hunspell/ko.dic"
SKK = "/usr/share/skk/SKK-JISYO.L"


def units(text):
    return text.encode("utf-16-be")


def write_list(path, entries, key=units):
    entries = sorted(set(entries), key=key)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for e in entries:
            f.write(e + "\n")
    print(f"{os.path.basename(path)}: {len(entries)} entries")


def plain_words(lines):
    for line in lines:
        word = line.strip().lower()
        # One word per entry, no blanks; the line feed and carriage return end entries.
        if word and not any(c.isspace() for c in word):
            yield word


def korean_words():
    with open(KOREAN, encoding="utf-8") as f:
        next(f)  # the entry count
        for line in f:
            word = line.strip().split("/", 1)[0]
            if word and not any(c.isspace() for c in word):
                yield word.lower()


def is_reading(text):
    return text and all(0x3041 <= ord(c) <= 0x309F or c in "ー " for c in text)


def japanese_phrases():
    with open(SKK, encoding="euc_jis_2004", errors="replace") as f:
        okuri_nasi = False
        for line in f:
            if line.startswith(";;"):
                if "okuri-nasi" in line:
                    okuri_nasi = True
                elif "okuri-ari" in line:
                    okuri_nasi = False
                continue
            if not okuri_nasi or " /" not in line:
                continue
            reading, rest = line.rstrip("\n").split(" /", 1)
            if not is_reading(reading):
                continue
            for cand in rest.split("/"):
                phrase = cand.split(";", 1)[0]
                if (not phrase or phrase.startswith("(") or "=" in phrase or "\ufffd" in phrase
                        or any(c.isspace() for c in phrase) or phrase == reading):
                    continue
                yield f"{phrase}={reading}".lower()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, source in SOURCES:
        with open(source, encoding="utf-8") as f:
            write_list(os.path.join(out, name), plain_words(f))
    write_list(os.path.join(out, "rus.txt"), [])
    write_list(os.path.join(out, "kor.txt"), korean_words())
    write_list(os.path.join(out, "jpn.txt"), japanese_phrases(),
               key=lambda e: units(e.replace(" ", "")))


if __name__ == "__main__":
    main()
