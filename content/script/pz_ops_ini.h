// The ini-file service the ini operations read and write through. It is built with the host's
// file services; until then these are weak references: a read gives its default and a write
// does nothing.
#pragma once

// The text of section/key into out (size bytes), or the default; the length placed in out.
int ini_read_str(const char *section, const char *key, const char *fallback, char *out, int size,
                 const char *path) __attribute__((weak));
int ini_read_int(const char *section, const char *key, int fallback, const char *path)
    __attribute__((weak));
// 1 when the file was rewritten, 0 when nothing was done; a null key deletes the section.
int ini_write_str(const char *section, const char *key, const char *value, const char *path)
    __attribute__((weak));
int ini_write_int(const char *section, const char *key, int value, const char *path)
    __attribute__((weak));
