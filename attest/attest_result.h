// The results the attestation client, the provisioning library and the tool share: a call that can
// fail answers ATTEST_OK when it did its work and ATTEST_FAILED when it did not (after logging
// why). Calls that answer a count, an index or the secure application's own result word say so
// beside their declarations, and a code that one call alone answers is named there too
// (MLUtilReadFile's ATTEST_NOT_OPENED in attest_prov.h, the tool's exit statuses in
// attest_tool.h).
#pragma once

inline constexpr int ATTEST_OK = 0;
inline constexpr int ATTEST_FAILED = -1;
