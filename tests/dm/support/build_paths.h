// Where this build put the libraries that the device-management tests load, and the checkout's
// root (the scripted servers' scripts lie below it). The values are compiled once, into a source
// that the build generates in its own folder (dm_test_build_paths), so that every test file
// compiles to the same object in every clone and the compiler cache serves it to all of them.
#pragma once

namespace tavi::test::dm {

extern const char kTdmTestlibPath[];         // the engine's test-visible shared library
extern const char kTdmLawTestlibPath[];      // the lock-and-wipe release's test-visible library
extern const char kFotaclientPath[];         // the shipped libfotaclient.so
extern const char kFotaclientTestlibPath[];  // the firmware-update client's test-visible library
extern const char kEraseagentPath[];         // the shipped liberaseagent.so
extern const char kEraseagentTestlibPath[];  // the lock-and-wipe application's test-visible library
extern const char kSourceRoot[];             // the checkout's root, ending in '/'

}  // namespace tavi::test::dm

// A program that names them on its compile line instead (the benchmarks do) keeps its own.
#ifndef TDM_TESTLIB_PATH
#define TDM_TESTLIB_PATH (::tavi::test::dm::kTdmTestlibPath)
#endif
#ifndef TDM_LAW_TESTLIB_PATH
#define TDM_LAW_TESTLIB_PATH (::tavi::test::dm::kTdmLawTestlibPath)
#endif
#ifndef FOTACLIENT_PATH
#define FOTACLIENT_PATH (::tavi::test::dm::kFotaclientPath)
#endif
#ifndef FOTACLIENT_TESTLIB_PATH
#define FOTACLIENT_TESTLIB_PATH (::tavi::test::dm::kFotaclientTestlibPath)
#endif
#ifndef ERASEAGENT_PATH
#define ERASEAGENT_PATH (::tavi::test::dm::kEraseagentPath)
#endif
#ifndef ERASEAGENT_TESTLIB_PATH
#define ERASEAGENT_TESTLIB_PATH (::tavi::test::dm::kEraseagentTestlibPath)
#endif
#ifndef TAVI_SOURCE_ROOT
#define TAVI_SOURCE_ROOT (::tavi::test::dm::kSourceRoot)
#endif
