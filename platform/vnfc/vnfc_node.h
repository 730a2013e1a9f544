/*
 * Device nodes of the NFC controller's kernel driver, as the NFC stack uses them: open, read,
 * write, control request, wait until readable, close. Nothing else of the stack touches a node.
 *
 * Paths: the serial line is "/dev/vnfc_uart" (TAVI_VNFC_UART replaces the whole path), the five
 * other nodes live in "/dev" (TAVI_VNFC_DEV_DIR replaces the folder). The stack's configuration
 * folder "/system/etc/vnfc" is resolved here too (TAVI_VNFC_ETC_DIR), so that one module owns the
 * phone's fixed paths.
 *
 * A node that is a character device or a terminal is used with the plain system calls. A node
 * that is a UNIX socket belongs to the test driver (tests/support/fake_vnfc_driver.h) and speaks
 * one sequenced-packet message per operation:
 *   - control request (vnfcRequest), read or write on the control, RF-field and CEN nodes: the
 *     stack sends a VnfcWireRequest and blocks for one VnfcWireAnswer;
 *   - the interrupt and availability nodes carry bytes the driver pushes; a read takes them.
 * Every call returns what the system call would (-1 with errno on failure); a socket message
 * that cannot be exchanged fails with EIO.
 *
 * All functions are thread-safe: the per-descriptor node table is atomic.
 */
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum VnfcNode : uint8_t {
    kVnfcNodeUart = 0,
    kVnfcNodeUartControl,
    kVnfcNodeCen,
    kVnfcNodeRfs,
    kVnfcNodeIntuPoll,
    kVnfcNodeAvailablePoll,
    kVnfcNodeCount
};

// Wire form of one socket message (both directions are fixed-size records).
enum VnfcWireOp : uint8_t { kVnfcWireRequest = 'Q', kVnfcWireRead = 'R', kVnfcWireWrite = 'W' };
constexpr size_t kVnfcWireDataMax = 8;
struct VnfcWireRequest {
    uint8_t op;  // VnfcWireOp
    uint8_t node;
    uint8_t reserved[2];
    uint32_t arg;  // request code, or byte count of a read or write
    uint8_t data[kVnfcWireDataMax];
};
struct VnfcWireAnswer {
    int32_t result;  // the system call's result: 0 or the driver's answer, bytes moved, or -1
    uint8_t data[kVnfcWireDataMax];
};

// The node's path (with the environment's override) written into `buf`; buf on success, null when
// it does not fit.
const char *vnfcNodePath(VnfcNode node, char *buf, size_t size);
// "/system/etc/vnfc/<name>" or its override, written into `buf`; null when it does not fit.
const char *vnfcEtcPath(const char *name, char *buf, size_t size);

int vnfcOpen(VnfcNode node, int flags);
ssize_t vnfcRead(int fd, void *buf, size_t size);
ssize_t vnfcWrite(int fd, const void *buf, size_t size);
// A control request without argument (the driver's answer: 0 granted, -1 busy, other abnormal).
int vnfcRequest(int fd, unsigned long request);
// 1 when the node is readable, 0 after `timeoutMs` (negative: no limit), -1 on failure.
int vnfcWaitReadable(int fd, int timeoutMs);
int vnfcClose(int fd);
