/*
 * Handset boot sequence: brings the contactless front-end into the state the phone needs after a
 * controller reset (admin pipe, the maker's proprietary pipe with its RF adjust value, the UIM
 * management pipe with ID reference data, white list and identity value, then the SIM supply off
 * and on). It talks to the controller through the serial-line driver, one command at a time, and
 * checks each answer itself. The caller of kve_nfc_tavi_boot_pre blocks until the sequence ends;
 * the steps after the first run on the thread that delivers the answers (the serial-line
 * assembler during a recovery, or the caller of HBS_R_recvData). A 5-second timer bounds the
 * whole sequence.
 *
 * The pin functions HBS_D_ reach the CEN and control nodes directly for the boot service.
 *
 * Boot results: 0 success, 1 failure or time-out, 2 abnormal end reported from outside.
 */
#pragma once

#include <cstdint>

#include "nfc/controller/nfc_export.h"

constexpr int kHbsStatusEnd = 11;
constexpr int kHbsResultOk = 0;
constexpr int kHbsResultFail = 1;
constexpr int kHbsResultAbnormal = 2;

// Error numbers of a rejected answer.
enum HbsErrNo : int {
    kHbsErrNoPacket = 1,
    kHbsErrSize = 2,
    kHbsErrPipe = 3,
    kHbsErrCode = 4,
    kHbsErrThirdByte = 5,
};

extern "C" {
NFC_EXPORT int kve_nfc_tavi_boot_pre(void);
int HBS_R_startHandsetBootSeq(int unused);
int HBS_R_internal_recvData(int status, uint16_t size, const uint8_t *packet);
int HBS_R_recvData(uint16_t size, const uint8_t *packet);
int HBS_R_recvUartAbnormal(void);
int HBS_R_getStatus(void);
int HBS_R_recvUartEnd(void);
int HBS_R_recvUartAckEnd(void);

NFC_EXPORT int HBS_D_getCen(uint8_t *level);
NFC_EXPORT int HBS_D_setCen(int level);
NFC_EXPORT int HBS_D_setHsel(int level);
NFC_EXPORT int HBS_D_setPon(int level);
}
