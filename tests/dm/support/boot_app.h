// A recording application for bootstrap tests: the three bootstrap callbacks (getPin, getNss,
// getAddrType) and the client-provisioning observer, each writing down what it was asked and
// answering what the test set. One BootApp is registered at a time (the callbacks reach it
// through the bootstrap context word, the observer through a process-wide pointer).
//
// Compiled into tests by including boot_app.cc, or linked from tavi_dm_test_support once it is
// listed there. Needs no GoogleTest, so fuzz targets can use it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_trigger.h"

namespace tavi::test::dm {

struct CpParam {
    std::string path;
    std::string value;
    int32_t w7;
    bool end;  // the (null, null, 0) call after the last parameter
};

class BootApp {
  public:
    // What the callbacks answer.
    uint16_t pinAnswer = 0;
    uint16_t nssAnswer = 0;
    uint16_t addrTypeAnswer = 0;
    std::string nss;
    bool giveAddrType = true;
    std::string addrType = "IPv4";
    // Claims a longer NSS than the callback may write (a misbehaving application).
    bool overstateNss = false;

    // What the callbacks saw.
    int pinCalls = 0;
    int nssCalls = 0;
    uint32_t nssCapacity = 0;
    std::vector<std::string> addresses;
    std::vector<CpParam> cpParams;

    // The callbacks record as the engine takes it, and the context word that names this app.
    QXA_BSCallbacks callbacks() const;
    void *context() { return this; }
    // Registers the record (QXA_BS_setCallbacks) and the observer; 0 or the engine's result.
    uint16_t install();
    // Registers this app's provisioning observer with the session context (null to remove).
    void observe(bool on);

    static uint16_t getPin(void *context);
    static uint16_t getNss(uint8_t *buffer, uint32_t capacity, uint32_t *length, void *context);
    static uint16_t getAddrType(const char *address, const char **type, void *context);
    static void cpObserver(const char *path, const char *value, int32_t isW7);
};

}  // namespace tavi::test::dm
