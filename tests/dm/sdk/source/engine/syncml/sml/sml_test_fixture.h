// Shared set-up of the SyncML toolkit tests: a registered component-context array with the
// toolkit's context slot and a configuration store with its defaults (what engine creation does
// for the toolkit), plus small builders of element records and helpers on bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_enc.h"
#include "dm/sdk/source/pkg/util/dynarray.h"
#include "tests/dm/support/protocol_contexts.h"

namespace tavi::test::sml {

// The engine's process-wide state the toolkit lives in, made and torn down per test.
class ToolkitEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        // An engine without thread holds the configuration store the toolkit reads.
        ASSERT_EQ(QXA_create(nullptr), 0);
        tavi::test::dm::dropProtocolContexts();  // this fixture makes its own
        ASSERT_EQ(SML_Context_create(), 0);
    }
    void TearDown() override {
        // A test that left the toolkit started is cleaned up here so leaks point at real faults.
        SmlAnchor *anchor = TG_mgrGetSyncMLAnchor();
        if (anchor != nullptr) {
            while (anchor->instanceList != nullptr) {
                SmlInstanceId id = anchor->instanceList->id;
                if (TG_smlTerminateInstance(id) != 0) break;
            }
            TG_smlTerminate();
        }
        SML_Context_destroy();
        QXA_destroy();
    }

    // Starts the toolkit with a memory limit (0: none).
    void startToolkit(uint32_t limit = 0) {
        SmlOptions options{0, limit};
        ASSERT_EQ(TG_smlInit(&options), 0);
    }

    // One instance with the encoding and workspace size; returns its id.
    SmlInstanceId newInstance(uint32_t encoding, uint32_t size, const char *name = "TDM",
                              const SmlCallbacks *callbacks = nullptr) {
        SmlCallbacks none{};
        SmlInstanceOptions options{encoding, size, const_cast<char *>(name)};
        SmlInstanceId id = 0;
        EXPECT_EQ(TG_smlInitInstance(callbacks ? callbacks : &none, &options, nullptr, &id), 0);
        return id;
    }
};

inline SmlPcdata *str(const char *text) { return TG_smlString2Pcdata(text); }

inline SmlPcdata *opaque(const void *bytes, uint32_t length, uint32_t type = SML_PCDATA_OPAQUE) {
    SmlPcdata *p = TG_smlAllocPcdata();
    p->contentType = type;
    p->length = length;
    p->content = TG_smlLibMalloc(length + 1);
    std::memcpy(p->content, bytes, length);
    static_cast<char *>(p->content)[length] = '\0';
    return p;
}

inline SmlPcdata *extension(uint32_t kind, void *record) {
    SmlPcdata *p = TG_smlAllocPcdata();
    p->contentType = SML_PCDATA_EXTENSION;
    p->extension = kind;
    p->content = record;
    return p;
}

// Replaces a pre-allocated PCDATA field by a string PCDATA.
inline void setStr(SmlPcdata **field, const char *text) {
    TG_smlFreePcdata(*field);
    *field = str(text);
}

inline SmlSourceTarget *locUri(const char *uri, const char *name = nullptr) {
    SmlSourceTarget *st = TG_smlAllocTarget();
    setStr(&st->locURI, uri);
    if (name != nullptr) st->locName = str(name);
    return st;
}

// A Meta PCDATA holding a MetInf with the given format and type (either may be null).
inline SmlPcdata *metaFormatType(const char *format, const char *type) {
    SmlMetInf *m = TG_smlAllocMetInfMetInf();
    if (format != nullptr) m->format = str(format);
    if (type != nullptr) m->type = str(type);
    return extension(SML_EXT_METINF, m);
}

// The Status of the examples: CmdID 1, MsgRef 1, CmdRef 0, Cmd SyncHdr, Data 200.
inline SmlStatus *headerStatus(const char *cmdId = "1") {
    SmlStatus *s = TG_smlAllocStatus();
    setStr(&s->cmdID, cmdId);
    setStr(&s->msgRef, "1");
    setStr(&s->cmdRef, "0");
    setStr(&s->cmd, "SyncHdr");
    setStr(&s->data, "200");
    return s;
}

inline std::vector<uint8_t> bytesOf(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

inline void append(std::vector<uint8_t> &v, const std::string &text, bool nul = false) {
    v.insert(v.end(), text.begin(), text.end());
    if (nul) v.push_back(0);
}

inline void append(std::vector<uint8_t> &v, std::initializer_list<int> list) {
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
}

// Inline string token: STR_I, text, NUL.
inline void appendStrI(std::vector<uint8_t> &v, const std::string &text) {
    v.push_back(0x03);
    append(v, text, true);
}

inline std::string hex(const std::vector<uint8_t> &v) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : v) {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

// The bytes of an instance's workspace, read through the transport's lock calls.
inline std::vector<uint8_t> workspaceBytes(SmlInstanceId id) {
    uint8_t *position = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(TG_smlLockReadBuffer(id, &position, &length), 0);
    std::vector<uint8_t> out(position, position + length);
    EXPECT_EQ(TG_wsmUnlockH(id), 0);
    return out;
}

inline uint32_t usedBytes(SmlInstanceId id) {
    uint32_t used = 0;
    EXPECT_EQ(TG_wsmGetUsedSize(id, &used), 0);
    return used;
}

}  // namespace tavi::test::sml
