// The SJIS-to-UTF-8 conversion of content texts, as the byte stream and the Java callbacks use
// it. The host bridge defines it (it needs the current instance's player and Java); without the
// bridge in the program the declaration stays weak and texts are left as they are.
#pragma once

// Converts `text` to UTF-8 when the current instance's content asks for it (its content text
// encoding when `useContentEncoding`, else its string encoding, is not UTF-8 and its code page is
// 65001). In place, the result is written over `text`, whose buffer holds `capacity` bytes; a
// result that does not fit empties `text` and gives null. Otherwise a new[] array is returned and
// `text` is delete[]d when `freeOld` is set. Without a conversion `text` is returned unchanged.
char *ConvertStrCode(char *text, int capacity, bool inPlace, bool freeOld, bool useContentEncoding)
    __attribute__((weak));
