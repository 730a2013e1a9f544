/*
 * Discovery timing activity (see prop_activity.h): the poll and listen settings, the choice of
 * the next poll or listen step and of the next sense step, and the cancel state of discovery.
 */
#include "nfc/library/prop_activity.h"

#include <atomic>

#include "nfc/controller/nfc_log.h"

// Hands out discovery one step at a time: a poll request gives the next technology with its listen
// settings, and after a hit the activation request gives up to two sense steps for that
// technology. Settings live in g_settings and survive a stop, while the position lives in g_cycle.
// The first sense step shuts off polling, so the next round needs stopCycle, reached through a
// notified activation or a cancel, to rewind the pointers, and then a restart to enable both
// requests. A cancel is read from the two enable flags together with cancelMarker.
#define ACT_TAG "PROP_ACTIVITY"

namespace {

constexpr int32_t kOn = -1;
constexpr int32_t kOff = 0;
constexpr uint8_t kMaxTime = 128;

// Sense type per (poll type + 4 * sense step).
constexpr int32_t kSenseTable[8] = {kSenseItr106, kSenseTagB, kSenseItr424,  kSenseItr212,
                                    kSenseTagA,   kSenseTagB, kSenseTagF424, kSenseTagF212};

// The initial values are repeated in NFCSPEC_PROP_ACTIVITY_init and must stay equal to them. Bit p
// of selectPollType selects poll type p. An rfOnToPoll of -1 means that no time has been set,
// since setPollSetting takes only values from 0 up.
struct Settings {
    std::atomic<uint8_t> selectPollType{0x0F};
    std::atomic<int16_t> rfOnToPoll[kPollTypes] = {-1, -1, -1, -1};
    std::atomic<uint8_t> pollGapListenTime[3] = {10, 10, 10};
    std::atomic<uint8_t> listenTime{4};
    std::atomic<uint32_t> typeAWait{0};
    std::atomic<uint32_t> typeFWait{0};
    std::atomic<uint32_t> typeBWait{1};
    std::atomic<uint8_t> autoPollOffListen{7};
};

struct Cycle {
    std::atomic<uint8_t> pollListenPointer{0};
    std::atomic<uint8_t> senseType{0};
    std::atomic<uint8_t> sensePointer{0};
    std::atomic<int32_t> pollListenEnabled{kOn};
    std::atomic<int32_t> activationEnabled{kOn};
    std::atomic<int32_t> cancelMarker{kOn};
    std::atomic<uint8_t> alternation{0};
    std::atomic<int32_t> stepListenRequest{kOn};
    std::atomic<int32_t> cycleListenRequest{kOn};
};

Settings g_settings;
Cycle g_cycle;

// Rewinds the cycle and disables both requests; marker decides whether isCancelDiscoverAction then
// reports a cancel. Both listen requests are raised so that the first poll after a restart asks
// for the listen parameters again.
void stopCycle(int32_t marker) {
    g_cycle.pollListenPointer = 0;
    g_cycle.activationEnabled = kOff;
    g_cycle.pollListenEnabled = kOff;
    g_cycle.alternation = 0;
    g_cycle.sensePointer = 0;
    g_cycle.stepListenRequest = kOn;
    g_cycle.cycleListenRequest = kOn;
    g_cycle.cancelMarker = marker;
}

uint8_t selResOf(int32_t mode) {
    switch (mode) {
        case 1:
            return 0x40;
        case 2:
            return 0x60;
        default:
            return 0x20;
    }
}

}  // namespace

extern "C" int NFCSPEC_PROP_ACTIVITY_init(void) {
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_init() start");
    g_settings.selectPollType = 0x0F;
    for (auto &t : g_settings.rfOnToPoll) t = -1;
    for (auto &t : g_settings.pollGapListenTime) t = 10;
    g_settings.listenTime = 4;
    g_settings.typeAWait = 0;
    g_settings.typeFWait = 0;
    g_settings.typeBWait = 1;
    g_settings.autoPollOffListen = 7;
    NFCSPEC_PROP_ACTIVITY_restartDiscoverSetting();
    g_cycle.alternation = 0;
    g_cycle.pollListenPointer = 0;
    g_cycle.sensePointer = 0;
    g_cycle.senseType = 0;
    g_cycle.stepListenRequest = kOn;
    g_cycle.cycleListenRequest = kOn;
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_init() end");
    return kActivityOk;
}

// Each flag bit guards its own group. A bad group is logged and keeps its old values while the
// other is still applied, and the return value is kActivityOk even then.
extern "C" int NFCSPEC_PROP_ACTIVITY_setPollSetting(unsigned flags, unsigned selectPollType,
                                                    const int16_t times[4]) {
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_setPollSetting() start");
    if ((flags & 0x01) != 0) {
        // The search in requestNextPollListen relies on finding a selected type, so a mask without
        // one is refused: 0x10 is dropped, while 0x13 is stored whole and acts as 0x03.
        if ((selectPollType & 0x0F) == 0) {
            NFC_LOGE(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_setPollSetting() selectPollType invalid");
        } else {
            g_settings.selectPollType = static_cast<uint8_t>(selectPollType);
        }
    }
    if ((flags & 0x02) != 0) {
        bool valid = times != nullptr;
        for (int i = 0; valid && i < kPollTypes; ++i) valid = times[i] >= 0;
        if (!valid) {
            NFC_LOGE(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_setPollSetting() pollTime_rfOnToPoll invalid");
        } else {
            for (int i = 0; i < kPollTypes; ++i) g_settings.rfOnToPoll[i] = times[i];
        }
    }
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_setPollSetting() end");
    return kActivityOk;
}

extern "C" int NFCSPEC_PROP_ACTIVITY_setListenSetting(PollListenRecord r) {
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_setListenSetting() start");
    if ((r.first & 0x01) != 0) {
        if (r.pollGapListenTime[0] > kMaxTime || r.pollGapListenTime[1] > kMaxTime ||
            r.pollGapListenTime[2] > kMaxTime) {
            NFC_LOGE(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_setListenSetting() pollGapListenTime invalid");
        } else {
            for (int i = 0; i < 3; ++i) g_settings.pollGapListenTime[i] = r.pollGapListenTime[i];
        }
    }
    if ((r.first & 0x02) != 0) {
        if (r.listenTime > kMaxTime)
            NFC_LOGE(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_setListenSetting() listenTime invalid");
        else
            g_settings.listenTime = r.listenTime;
    }
    if ((r.first & 0x04) != 0) {
        if (r.typeAWait > 4)
            NFC_LOGE(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_setListenSetting() typeAWait invalid");
        else
            g_settings.typeAWait = r.typeAWait;
    }
    if ((r.first & 0x08) != 0) {
        if (r.typeFWait > 2)
            NFC_LOGE(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_setListenSetting() typeFWait invalid");
        else
            g_settings.typeFWait = r.typeFWait;
    }
    if ((r.first & 0x10) != 0) {
        if (r.typeBWait > 1)
            NFC_LOGE(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_setListenSetting() typeBWait invalid");
        else
            g_settings.typeBWait = r.typeBWait;
    }
    // Masked rather than refused: 0x29 is stored as 0x09.
    if ((r.first & 0x20) != 0) g_settings.autoPollOffListen = r.autoPollOffListen & 0x1F;
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_setListenSetting() end");
    return kActivityOk;
}

extern "C" int NFCSPEC_PROP_ACTIVITY_requestNextPollListen(NextPollListenParam *out) {
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_requestNextPollListen() start");
    if (out == nullptr) {
        NFC_LOGE(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_requestNextPollListen() invalid parameter");
        return kActivityBadArgument;
    }
    if (g_cycle.pollListenEnabled.load() != kOn) return kActivityDisabled;
    const uint8_t select = g_settings.selectPollType.load();
    uint8_t p = g_cycle.pollListenPointer.load() & 0x03;
    // Skips unselected types, wrapping after 3. With select 0x09 and the pointer at 1, types 1 and
    // 2 are passed over and p becomes 3.
    for (int i = 0; i < kPollTypes && (select & (1u << p)) == 0; ++i) p = (p + 1) & 0x03;
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_requestNextPollListen() g_pollListenPointer = %d", p);
    out->pollType = p;
    out->rfOnToPoll = g_settings.rfOnToPoll[p].load();

    const uint32_t aWait = g_settings.typeAWait.load();
    int32_t mode;
    if (aWait == 3) {
        static constexpr int32_t kAlternation[3] = {2, 0, 1};
        // The mode runs 2, 0, 1 and moves on only after the last poll of a round, so the polls of
        // one round share a mode.
        mode = kAlternation[g_cycle.alternation.load() % 3];
    } else if (aWait == 4) {
        mode = 3;
    } else {
        mode = static_cast<int32_t>(aWait);
    }
    out->typeAWaitMode = mode;
    out->selRes = selResOf(mode);
    out->typeFWait = static_cast<int32_t>(g_settings.typeFWait.load());
    out->typeBWait = static_cast<int32_t>(g_settings.typeBWait.load());
    // With rotation the parameters are due at the first poll of a round, because the mode has just
    // changed; otherwise they are due once, at the first poll after init or stopCycle.
    const int32_t request =
        aWait == 3 ? g_cycle.cycleListenRequest.load() : g_cycle.stepListenRequest.load();
    out->listenParam = request == kOn ? kOn : kOff;

    // Counts the selected types from p up to 3; 1 means that p ends the round. Mask 0x03 gives 2
    // at p = 0, so a gap of 10 ms by default, and 1 at p = 1, so the long listen of 4 units of 100
    // ms, 400 ms by default.
    int enabledFromHere = 0;
    for (int q = p; q < kPollTypes; ++q) enabledFromHere += (select >> q) & 1;
    if (enabledFromHere == 1) {
        out->listenUnit = kListenUnit100Ms;
        out->listenTime = g_settings.listenTime.load();
        g_cycle.cycleListenRequest = kOn;
        g_cycle.alternation = static_cast<uint8_t>((g_cycle.alternation.load() + 1) % 3);
    } else {
        out->listenUnit = kListenUnitMs;
        out->listenTime = g_settings.pollGapListenTime[p < 3 ? p : 2].load();
        g_cycle.cycleListenRequest = kOff;
    }
    g_cycle.senseType = p;
    g_cycle.pollListenPointer = static_cast<uint8_t>((p + 1) & 0x03);
    g_cycle.stepListenRequest = kOff;
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_requestNextPollListen() end");
    return kActivityOk;
}

extern "C" int NFCSPEC_PROP_ACTIVITY_requestNextActivation(int32_t *out) {
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_requestNextActivation() start");
    if (out == nullptr) return kActivityBadArgument;
    if (g_cycle.activationEnabled.load() != kOn) return kActivityDisabled;
    const uint8_t pointer = g_cycle.sensePointer.load();
    if (pointer >= 2) return kActivityNoStep;
    // From here on poll requests return kActivityDisabled until restartDiscoverSetting.
    g_cycle.pollListenEnabled = kOff;
    const uint8_t type = g_cycle.senseType.load() & 0x03;
    NFC_LOGD(ACT_TAG,
             "NFCSPEC_PROP_ACTIVITY_requestNextActivation() g_sensePointer = %d, g_senseType = %d",
             pointer, type);
    *out = kSenseTable[type + 4 * pointer];
    // Both halves of the table hold kSenseTagB for type B, so its second step is skipped. Type 3
    // gives kSenseItr212 from index 3, then kSenseTagF212 from index 7, then kActivityNoStep.
    g_cycle.sensePointer = type == kPollTypeB ? 2 : static_cast<uint8_t>(pointer + 1);
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_requestNextActivation() end");
    return kActivityOk;
}

extern "C" int NFCSPEC_PROP_ACTIVITY_notifyActivation(void) {
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_notifyActivation() start");
    stopCycle(kOff);
    return kActivityOk;
}

extern "C" int NFCSPEC_PROP_ACTIVITY_cancelDiscoverAction(void) {
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_cancelDiscoverAction() start");
    stopCycle(kOn);
    return kActivityOk;
}

// The marker alone proves nothing: it is also on after a restart, when both requests are enabled.
// The answer for yes is -1, not 1.
extern "C" int NFCSPEC_PROP_ACTIVITY_isCancelDiscoverAction(void) {
    return g_cycle.pollListenEnabled.load() == kOff && g_cycle.activationEnabled.load() == kOff &&
                   g_cycle.cancelMarker.load() == kOn
               ? kOn
               : kOff;
}

// Leaves the settings and pointers alone, so a used-up sensePointer stays at 2 unless stopCycle or
// init has rewound it.
extern "C" int NFCSPEC_PROP_ACTIVITY_restartDiscoverSetting(void) {
    NFC_LOGD(ACT_TAG, "NFCSPEC_PROP_ACTIVITY_restartDiscoverSetting() start");
    g_cycle.pollListenEnabled = kOn;
    g_cycle.activationEnabled = kOn;
    g_cycle.cancelMarker = kOn;
    return kActivityOk;
}

extern "C" int NFCSPEC_PROP_ACTIVITY_getAutoPollOffListenParam(void) {
    return g_settings.autoPollOffListen.load();
}

extern "C" int NFCSPEC_PROP_ACTIVITY_getAutoPollOffListenSelRes(void) {
    // Bits 0x01 and 0x08 are both needed for 0x60: the default 7 lacks 0x08 and gives 0x40, while
    // 9 gives 0x60.
    return (g_settings.autoPollOffListen.load() & 0x09) == 0x09 ? 0x60 : 0x40;
}
