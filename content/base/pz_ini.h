// Settings files of scripts: sections in square brackets, key=value lines and ';' comments, read
// and rewritten in place. The script machine's ini operations call these with the script's file
// path; reads go through the portability layer's files (so an asset path can be read), writes go
// to a temporary file beside the ini file that is then renamed over it, so a failed write leaves
// the old file whole.
//
// Matching: a line is the header of section S when, after blanks, it is '[' then a name (blanks
// around it trimmed) then ']', and the name equals S ignoring ASCII case. A line is the line of
// key K when, after blanks, it does not start with ';' or '[', it holds '=', and the text before
// the first '=' (blanks trimmed) equals K ignoring ASCII case. Its value is the text after that
// '='. Any line that starts with '[' after blanks ends the section before it. Lines end with a
// line feed; carriage returns before it are not part of the line. Lines are read whole, however
// long. Nothing here logs.
#pragma once

// Places the value of `key` in `section` (blanks trimmed, at most size - 1 bytes) into `out`, or,
// when the file, section or key is missing or the value is empty, the default text (none for a
// null `fallback`). Returns the length placed in out. A null `out` or a size of 0 or less stores
// nothing and gives 0.
int ini_read_str(const char *section, const char *key, const char *fallback, char *out, int size,
                 const char *path);
// The value scanned as a decimal int (leading blanks and a sign allowed, digits after it ignored,
// clamped to the int range); the default when there is no value or it does not begin with a
// number.
int ini_read_int(const char *section, const char *key, int fallback, const char *path);
// Sets `key` in `section` to `value`: the key's line is replaced, or inserted before the next
// section's header, or appended after the section's last line; a missing section is appended
// with the line. A null `value` removes the key's line; a null `key` removes the section's header
// and its lines (the following sections stay). The file is created when missing. Returns 1 when
// the file was rewritten, 0 when nothing was done: a null section or path, or a file that could
// not be read, written or replaced (it is then left as it was).
int ini_write_str(const char *section, const char *key, const char *value, const char *path);
// ini_write_str with the value printed as "%d".
int ini_write_int(const char *section, const char *key, int value, const char *path);
