// Fuzzes notification packages against a small tree with one account, under each notification
// mode (the first input byte picks it): no input may crash or read past the package, an accepted
// package names that account and its body lies inside the package, and the tree stays sound.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/engine/tdm/trg/trg_notification.h"
#include "fuzz/dm/tree_text.h"

namespace {

const char kTree[] =
    "<tdmtree><version>1.02</version><node><name>.</name><add/><get/><replace/>"
    "<node><name>DMAcc</name><get/>"
    "<node><name>acc</name><get/>"
    "<leaf><name>ServerID</name><get/><value>srv</value></leaf>"
    "<node><name>AppAuth</name><get/>"
    "<node><name>e</name><get/>"
    "<leaf><name>AAuthLevel</name><get/><value>SRVCRED</value></leaf>"
    "<leaf><name>AAuthSecret</name><get/><value>pw</value></leaf>"
    "<leaf><name>AAuthData</name><get/><replace/><value>nonce</value></leaf>"
    "</node></node></node></node></node></tdmtree>\n";

const char *const kModes[] = {"disabled", "reverify", "resetnonce", "strict"};

bool setUp() {
    if (!tavi::fuzz::dm::startTreeEngine() || tavi::fuzz::dm::loadTreeText(kTree) != 0 ||
        QXA_Config_setStr("12accountroot", "./DMAcc") != 0) {
        abort();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setUp();
    (void)ready;
    if (size == 0) return 0;
    if (QXA_Config_setStr("notif", kModes[data[0] & 3]) != 0) abort();
    // A copy of exactly the package's length, so that any over-read is caught.
    const size_t length = size - 1;
    auto *package = static_cast<uint8_t *>(std::malloc(length > 0 ? length : 1));
    if (length > 0) std::memcpy(package, data + 1, length);
    TDM_TrgInfo record = {};
    if (TRG_parseNotification(package, static_cast<uint32_t>(length), &record) == 0) {
        if (std::strcmp(record.account, "./DMAcc/acc") != 0) abort();
        if (record.vendorData < package ||
            record.vendorData + record.vendorDataLength != package + length) {
            abort();
        }
    }
    std::free(package);
    if (TREE_checkInvariants() != 1) abort();
    return 0;
}
