// Engine result codes of the content player and the writers that log them: ErrorOut for engine
// results, ErrorOutScript for script errors, and AndroidLogWrite, the one log line writer of the
// engine (tag "PrismEngine(N)"; informational lines only while the current instance's info log
// is on).
#pragma once

#include <cstdint>

// Result of nearly every engine operation. 20 is no error but the request to jump to another
// project (it is not ERR_JUMPPROJECT, 19).
enum ETYPE : int32_t {
    ERR_OK = 0,
    ERR_SYSTEMERROR = 1,
    ERR_GRAPHICSAPIINIT = 2,
    ERR_DISPLAYSETTING = 3,
    ERR_LIBRARYNOTFOUND = 4,
    ERR_GRAPHICSAPI = 5,
    ERR_FILENOTFOUND = 6,
    ERR_FILETYPEERROR = 7,
    ERR_FILEREAD = 8,
    ERR_FILEREACHDEOF = 9,
    ERR_FILEFORMAT = 10,
    ERR_FILEID = 11,
    ERR_NOENOUGHMEMORY = 12,
    ERR_STAGE = 13,
    ERR_RENDER = 14,
    ERR_PROJECT = 15,
    ERR_OBJECT = 16,
    ERR_SCRIPT = 17,
    ERR_REFUSETOCLOSE = 18,
    ERR_JUMPPROJECT = 19,
};

// The frame result by which a script asks to jump to another project.
constexpr int32_t kPzeJumpRequest = 20;

// Android log priorities the engine writes at.
constexpr int kPzeLogInfo = 4;
constexpr int kPzeLogError = 6;

// The name of a code: "ERR_OK" ... "ERR_JUMPPROJECT", "ERR_UNKNOWN" for any other.
const char *pzeErrorName(int32_t code);

// Logs "<name>(<code>) line=<line> file=<base name>" at error level (nothing for 20) and returns
// the code.
int32_t ErrorOut(int32_t code, int line, const char *file);
// Logs "SCRERR: <text> [codepos=0x......] (<base name>:<line>)" with the text of the code's
// lowest set bit among bits 0 to 16, and returns ERR_SCRIPT.
int32_t ErrorOutScript(uint32_t code, int line, const char *file, int32_t codepos);
// The text ErrorOutScript logs for a script error code.
const char *pzeScriptErrorText(uint32_t code);
// One printf-style line under "PrismEngine(N)": written when there is no current instance, when
// its info log is on, or at error level; dropped otherwise.
void AndroidLogWrite(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
