// Ini files: whole-file reads split into lines, line classification shared by reads and writes,
// and the rewrite through a temporary file beside the ini file.
#include "content/base/pz_ini.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "content/base/pz_port.h"

namespace {

// Room of the value text ini_read_int reads into: a sign, ten digits and the terminator.
constexpr int kIniIntText = 12;

struct IniLine {
    std::string_view text;  // without the line feed and a carriage return before it
    size_t begin;           // offset of the line's first byte in the file
    size_t end;             // offset just past its line feed (the file's size for the last line)
};

bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::vector<IniLine> splitLines(std::string_view data) {
    std::vector<IniLine> lines;
    size_t at = 0;
    while (at < data.size()) {
        size_t feed = data.find('\n', at);
        size_t next = feed == std::string_view::npos ? data.size() : feed + 1;
        size_t stop = feed == std::string_view::npos ? data.size() : feed;
        // Every carriage return before the feed goes, so that a copied line reads back the same.
        while (stop > at && data[stop - 1] == '\r') --stop;
        lines.push_back({data.substr(at, stop - at), at, next});
        at = next;
    }
    return lines;
}

std::string_view afterBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    return text;
}

// Any line opening with '[' ends the section before it.
bool isAnyHeader(std::string_view line) {
    std::string_view rest = afterBlanks(line);
    return !rest.empty() && rest.front() == '[';
}

bool isHeaderOf(std::string_view line, std::string_view section) {
    std::string_view rest = afterBlanks(line);
    if (rest.empty() || rest.front() != '[') return false;
    rest.remove_prefix(1);
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    return sameNoCase(trimmed(rest.substr(0, close)), section);
}

// The value of the line when it is the line of `key`.
bool keyValue(std::string_view line, std::string_view key, std::string_view *value) {
    std::string_view rest = afterBlanks(line);
    if (rest.empty() || rest.front() == ';' || rest.front() == '[') return false;
    size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return false;
    if (!sameNoCase(trimmed(rest.substr(0, equals)), key)) return false;
    *value = rest.substr(equals + 1);
    return true;
}

bool readWhole(PZFILE *file, std::string *data) {
    char chunk[4096];
    for (;;) {
        long got = PZfread(chunk, 1, sizeof chunk, file);
        if (got < 0) return false;
        if (got == 0) break;
        data->append(chunk, static_cast<size_t>(got));
        if (static_cast<size_t>(got) < sizeof chunk) break;
    }
    return PZferror(file) == 0;
}

// The first header of the section, or lines.size().
size_t findSection(const std::vector<IniLine> &lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (isHeaderOf(lines[i].text, section)) return i;
    }
    return lines.size();
}

int placeText(std::string_view text, char *out, int size) {
    size_t length = text.size();
    if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
    memcpy(out, text.data(), length);
    out[length] = '\0';
    // A value holding a zero byte ends there, as a C text does.
    return static_cast<int>(strlen(out));
}

void appendLine(std::string *out, std::string_view line) {
    out->append(line);
    out->push_back('\n');
}

void appendKeyLine(std::string *out, const char *key, const char *value) {
    out->append(key);
    out->push_back('=');
    out->append(value);
    out->push_back('\n');
}

// The rewritten file. Lines before the edit are copied without their carriage returns, each
// ended with a line feed; everything after the edit is copied byte for byte.
std::string rewritten(std::string_view data, const char *section, const char *key,
                      const char *value) {
    const std::vector<IniLine> lines = splitLines(data);
    const size_t header = findSection(lines, section);
    std::string out;
    out.reserve(data.size() + 64);
    for (size_t i = 0; i < header && i < lines.size(); ++i) appendLine(&out, lines[i].text);
    if (header == lines.size()) {
        if (key != nullptr && value != nullptr) {
            out.push_back('[');
            out.append(section);
            out.append("]\n");
            appendKeyLine(&out, key, value);
        }
        return out;
    }
    size_t i = header + 1;
    if (key == nullptr) {
        while (i < lines.size() && !isAnyHeader(lines[i].text)) ++i;
        if (i < lines.size()) out.append(data.substr(lines[i].begin));
        return out;
    }
    appendLine(&out, lines[header].text);
    for (; i < lines.size(); ++i) {
        std::string_view old;
        if (isAnyHeader(lines[i].text)) {
            if (value != nullptr) appendKeyLine(&out, key, value);
            out.append(data.substr(lines[i].begin));
            return out;
        }
        if (keyValue(lines[i].text, key, &old)) {
            if (value != nullptr) appendKeyLine(&out, key, value);
            out.append(data.substr(lines[i].end));
            return out;
        }
        appendLine(&out, lines[i].text);
    }
    if (value != nullptr) appendKeyLine(&out, key, value);
    return out;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t wrote = write(fd, data.data(), data.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

// Writes `data` into a new file in the ini file's own directory, with the ini file's mode, and
// renames it over the ini file; on any failure the temporary file is removed.
bool replaceFile(const char *path, mode_t mode, std::string_view data) {
    std::string temporary = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode & 07777) == 0 && writeAll(fd, data);
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace

int ini_read_str(const char *section, const char *key, const char *fallback, char *out, int size,
                 const char *path) {
    if (out == nullptr || size <= 0) return 0;
    if (section != nullptr && key != nullptr && path != nullptr) {
        std::string data;
        PZFILE *file = PZfopen(path, "rb");
        bool read = file != nullptr && readWhole(file, &data);
        PZfclose(file);
        if (read) {
            const std::vector<IniLine> lines = splitLines(data);
            for (size_t i = findSection(lines, section) + 1; i < lines.size(); ++i) {
                if (isAnyHeader(lines[i].text)) break;
                std::string_view value;
                if (!keyValue(lines[i].text, key, &value)) continue;
                int length = placeText(trimmed(value), out, size);
                if (length > 0) return length;
                break;
            }
        }
    }
    if (fallback == nullptr) {
        out[0] = '\0';
        return 0;
    }
    return placeText(fallback, out, size);
}

int ini_read_int(const char *section, const char *key, int fallback, const char *path) {
    char text[kIniIntText];
    char defaultText[kIniIntText];
    snprintf(defaultText, sizeof defaultText, "%d", fallback);
    if (ini_read_str(section, key, defaultText, text, sizeof text, path) == 0) return fallback;
    errno = 0;
    char *end = nullptr;
    long long value = strtoll(text, &end, 10);
    if (end == text) return fallback;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

int ini_write_str(const char *section, const char *key, const char *value, const char *path) {
    if (section == nullptr || path == nullptr) return 0;
    // Opened for appending so that a missing file is created with the usual mode; nothing is
    // written through this descriptor.
    int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    struct stat info;
    std::string data;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char chunk[4096];
    while (ok) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        data.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    if (!ok) return 0;
    return replaceFile(path, info.st_mode, rewritten(data, section, key, value)) ? 1 : 0;
}

int ini_write_int(const char *section, const char *key, int value, const char *path) {
    char text[kIniIntText];
    snprintf(text, sizeof text, "%d", value);
    return ini_write_str(section, key, text, path);
}
