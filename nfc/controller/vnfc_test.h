/*
 * The factory test calls: the SWP self test of the SIM link and reading and writing one 32-bit
 * controller register, each run through the library's thru mode on the option pipe. A call
 * blocks until the controller's answer has been judged; only one test runs at a time.
 */
#pragma once

#include <cstdint>

#include "nfc/controller/nfc_export.h"

extern "C" {
// 0 pass; 1 (main state 1), 2 (main state 2 with a sub state, or 4), 3 (registry type B not
// ready); -1 when the test could not run or the answer was unexpected.
NFC_EXPORT int VNFCTEST_swpSelfTest(void);
// 0 with the register's value in *value; -1 on failure or a null value.
NFC_EXPORT int VNFCTEST_getRegValue(uint32_t address, uint32_t *value);
// 0 when the controller took the value; -1 on failure.
NFC_EXPORT int VNFCTEST_setRegValue(uint32_t address, uint32_t value);
// Only log.
NFC_EXPORT void VNFCTEST_startCWE(void);
NFC_EXPORT void VNFCTEST_stopCWE(void);
// The thru-mode receive callback of the tests: judges one answer packet.
void VNFCTEST_recvThruData(int32_t size, uint8_t *packet);
}
