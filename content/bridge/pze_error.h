// The writers that log the content player's engine results (content/base/pz_result.h names
// them): ErrorOut for engine results, ErrorOutScript for script errors, and AndroidLogWrite, the
// one log line writer of the engine (tag "PrismEngine(N)"; informational lines only while the
// current instance's info log is on).
#pragma once

#include <cstdint>

#include "content/base/pz_result.h"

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
