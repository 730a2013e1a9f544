/*
 * Controller link control: starts the link (VNFC_init), opens the serial line on demand and
 * closes it after an idle two-second check period, takes an interrupt occupation when the
 * controller raises its interrupt line (INTU_), routes each received packet to the HCI layer or,
 * while a recovery runs the boot sequence, to the boot sequence, and turns the acknowledgement of
 * a command that gets no response into a pseudo response.
 *
 * Flags follow the stack's convention: -1 set, 0 clear. Shared words (interrupt flag, closing
 * flag, acknowledgement wait, expected sequence number, recovery marker) are atomics: the
 * serial-line threads, timer threads and callers read and write them without a common lock.
 *
 * Locks: g_uartStartLock (vnfc_ctrl.cc) makes the serial line's start and stop one at a time and
 * guards g_VNFC_UART_fileDiscriptor's changes; the line's open and close run under it (a close
 * takes the ring lock, urt.h). The occupation's start lock may be held above it (the line is
 * opened on demand while an occupation starts), never the reverse.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "nfc/controller/tim.h"

constexpr int kRecoveryRunning = 0xDADA;
constexpr int kRecoveryIdle = 0xADAD;
constexpr int kCheckUartOpenStart = -1;  // VNFC_checkUartOpen at link start
constexpr int kCheckUartOpenOccupy = 0;  // before an occupation
constexpr int kVnfcOk = 0;
constexpr int kVnfcError = 2;
constexpr int kVnfcAlready = 3;

typedef void (*IntuCallback)(void);

extern "C" {
int VNFC_init(void);
int VNFC_checkUartOpen(int mode);
int VNFC_recvUartData(uint16_t size, uint8_t *packet);
int VNFC_recvUartEnd(void);
int VNFC_startUartAckWait(void);
int VNFC_stopUartAckWait(void);
// -1 while an acknowledgement wait is on, else 0.
int VNFC_isUartAckWaiting(void);
int VNFC_recvUartAckEnd(uint8_t seq);
int VNFC_getRfStatus(int *out);
int VNFC_getCenStatus(int *out);
int VNFC_clearVnfcAvailableDevice(void);
int VNFC_isAutoPollDoing(void);
int VNFC_cancel(void);
int INTU_intHandler(IntuCallback callback);
void VNFC_intUCallBackFunc(void);
}

extern std::atomic<int> g_VNFC_UART_fileDiscriptor;
extern std::atomic<int> g_HBS_uartfd;
extern std::atomic<int> recovery_running;
// The sequence number whose acknowledgement is awaited (set by the HCI layer while the wait is on).
extern std::atomic<uint8_t> g_VNFC_expectedSeqNo;
// -1 from an interrupt until its occupation has ended.
extern std::atomic<int> g_VNFC_intuFlag;
