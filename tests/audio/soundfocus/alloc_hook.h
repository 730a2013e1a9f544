// Makes one chosen allocation fail: the n-th operator new after arming throws std::bad_alloc.
#pragma once

#include <atomic>

namespace tavi::test::soundfocus {

extern std::atomic<long> g_fail_countdown;

// Arms the hook so that the allocation after `skip` successful ones fails (once).
inline void fail_allocation_after(long skip) { g_fail_countdown.store(skip); }
inline void disarm_allocation_failure() { g_fail_countdown.store(-1); }

}  // namespace tavi::test::soundfocus
