// The steps of the key provisioning tool, each logged under "mlkey": the program's main() is
// MLTool_Main(), whose result is the exit status (kExitOk done, kExitFailed a failed verification,
// a wrong argument or a failed clean-up step).
#pragma once

#include "attest/attest_result.h"

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;

void MLTool_Log(const char *format, ...) __attribute__((format(printf, 1, 2)));
int MLTool_ReadQfuse();  // 1 blown, 0 not blown, ATTEST_FAILED unreadable or unexpected content
int MLTool_HasKeyLib();  // 1 when the key library exists
int MLTool_HasPrOk();    // 1 when the verification marker exists
int MLTool_CleanUp();
int MLTool_Provision(int level);
int MLTool_Main(int argc, char **argv);
