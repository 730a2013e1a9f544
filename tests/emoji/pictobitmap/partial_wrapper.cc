// A wrapper library that lacks most of its functions: only the first three of the sixteen the
// emoji cache binds, so that binding stops at the fourth.
#define PARTIAL_API extern "C" __attribute__((visibility("default")))

PARTIAL_API int wrapper_SkMovie_width(void *) { return 0; }
PARTIAL_API int wrapper_SkMovie_height(void *) { return 0; }
PARTIAL_API bool wrapper_SkMovie_isOpaque(void *) { return false; }
