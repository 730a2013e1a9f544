// The result codes the Wi-Fi Direct modules share: a call that succeeds answers MN_OK and one that
// fails MN_FAIL, in the engine and in the connection layer alike. A code that one module alone
// answers is named in that module's own header, beside the call that answers it.
#pragma once

inline constexpr int MN_OK = 0;
inline constexpr int MN_FAIL = -1;
