// The steps of the key provisioning tool, each logged under "mlkey": the program's main() is
// MLTool_Main(), whose result is the exit status (0 done, 1 a failed verification, a wrong
// argument or a failed clean-up step).
#pragma once

void MLTool_Log(const char *format, ...) __attribute__((format(printf, 1, 2)));
int MLTool_ReadQfuse();  // 1 blown, 0 not blown, -1 unreadable or unexpected content
int MLTool_HasKeyLib();  // 1 when the key library exists
int MLTool_HasPrOk();    // 1 when the verification marker exists
int MLTool_CleanUp();
int MLTool_Provision(int level);
int MLTool_Main(int argc, char **argv);
