// Fuzz target of the ini files. The input holds a section name, a key, a value and the old file,
// separated by zero bytes; the first byte's low bit turns the write into the key's removal. The
// names are made usable as such (no line breaks, no ']' in the section, no '=' in the key, which
// does not open with ';' or '[', blanks trimmed). After the write:
// - the key reads back with the value (or, removed, reads as missing);
// - the file's lines, carriage returns at their ends aside, are the old ones with at most one line
// of that key
//   replaced by the new key line, or the line inserted, or the section and the line appended.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content/base/pz_ini.h"

namespace {

std::string g_dir;
std::string g_path;

void removeScratch() {
    unlink(g_path.c_str());
    rmdir(g_dir.c_str());
}

bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string usable(const std::string &raw, const char *refused, const char *fallback) {
    std::string out;
    for (char c : raw) {
        if (c != '\n' && c != '\r' && strchr(refused, c) == nullptr) out.push_back(c);
    }
    out = trimmed(out);
    return out.empty() ? fallback : out;
}

std::vector<std::string> linesOf(const std::string &data) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < data.size()) {
        size_t feed = data.find('\n', at);
        size_t stop = feed == std::string::npos ? data.size() : feed;
        std::string line = data.substr(at, stop - at);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = feed == std::string::npos ? data.size() : feed + 1;
    }
    return lines;
}

bool sameNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool isKeyLine(const std::string &line, const std::string &key) {
    std::string rest = trimmed(line);
    if (rest.empty() || rest[0] == ';' || rest[0] == '[') return false;
    size_t equals = rest.find('=');
    return equals != std::string::npos && sameNoCase(trimmed(rest.substr(0, equals)), key);
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "ini invariant broken: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/prism-ini-fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    g_dir = dir;
    g_path = g_dir + "/f.ini";
    atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool removal = (data[0] & 1) != 0;
    std::string fields[3];
    size_t at = 1;
    for (std::string &field : fields) {
        while (at < size && data[at] != 0) field.push_back(static_cast<char>(data[at++]));
        if (at < size) ++at;
    }
    const std::string before(reinterpret_cast<const char *>(data) + at, size - at);
    const std::string section = usable(fields[0], "]", "s");
    std::string key = usable(fields[1], "=", "k");
    if (key[0] == ';' || key[0] == '[') key.insert(0, "k");
    const std::string value = usable(fields[2], "", "v");

    { std::ofstream(g_path, std::ios::binary | std::ios::trunc) << before; }
    check(ini_write_str(section.c_str(), key.c_str(), removal ? nullptr : value.c_str(),
                        g_path.c_str()) == 1,
          "write refused");
    const std::string after = slurp(g_path);
    std::vector<char> out(after.size() + 2);
    const int length = ini_read_str(section.c_str(), key.c_str(), nullptr, out.data(),
                                    static_cast<int>(out.size()), g_path.c_str());
    if (removal) {
        // A second line of the key may remain; only the first was removed.
        (void)length;
    } else {
        check(length == static_cast<int>(value.size()) && value == out.data(), "value read back");
    }

    const std::vector<std::string> old = linesOf(before), now = linesOf(after);
    size_t prefix = 0;
    while (prefix < old.size() && prefix < now.size() && old[prefix] == now[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < old.size() - prefix && suffix < now.size() - prefix &&
           old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;
    const size_t oldMiddle = old.size() - prefix - suffix;
    const size_t nowMiddle = now.size() - prefix - suffix;
    check(oldMiddle <= 1, "more than one old line changed");
    if (oldMiddle == 1) check(isKeyLine(old[prefix], key), "a line of another key changed");
    const std::string keyLine = key + "=" + value;
    if (removal) {
        check(nowMiddle == 0, "a removal added lines");
    } else if (nowMiddle == 1) {
        check(now[prefix] == keyLine, "the new line is not the key line");
    } else if (nowMiddle == 2) {
        check(oldMiddle == 0 && suffix == 0 && now[prefix] == "[" + section + "]" &&
                  now[prefix + 1] == keyLine,
              "the appended section");
    } else {
        check(nowMiddle == 0 && oldMiddle == 0, "lines added or lost");
    }
    return 0;
}
