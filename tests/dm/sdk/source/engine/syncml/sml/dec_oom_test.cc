// Out of memory at every allocation of a decode: the message is refused (never reported as
// decoded), the workspace is emptied, and nothing leaks (the sanitizer's leak check runs at
// exit). Covers the SyncML decoder in both encodings, TNDS text and the provisioning decoder.
#include <gtest/gtest.h>

#include <string>

#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/sdk/source/engine/syncml/sml/dec_record_dump.h"
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_omacp.h"
#include "dm/sdk/source/platform/qxa_pl_global.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::sml::Bytes;
using tavi::test::sml::bytesOf;

const char kMessage[] =
    "<SyncML><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1</SessionID>"
    "<MsgID>1</MsgID><Target><LocURI>t</LocURI></Target><Source><LocURI>s</LocURI></Source>"
    "<Meta><MaxMsgSize xmlns=\"syncml:metinf\">1</MaxMsgSize></Meta></SyncHdr><SyncBody>"
    "<Status><CmdID>1</CmdID><Cmd>SyncHdr</Cmd><TargetRef>a</TargetRef><Chal><Meta>"
    "<NextNonce xmlns=\"syncml:metinf\">n</NextNonce></Meta></Chal><Data>212</Data></Status>"
    "<Sequence><CmdID>2</CmdID><Replace><CmdID>3</CmdID><Item><Target><LocURI>./a</LocURI>"
    "</Target><Data>x&amp;y</Data></Item></Replace></Sequence>"
    "<Add><CmdID>4</CmdID><Item><Meta><Type xmlns=\"syncml:metinf\">"
    "application/vnd.syncml.dmtnds+xml</Type><Format xmlns=\"syncml:metinf\">xml</Format></Meta>"
    "<Data><![CDATA[<MgmtTree><Node><NodeName>a</NodeName><Node><NodeName>b</NodeName>"
    "<RTProperties><Format><chr/></Format></RTProperties></Node></Node></MgmtTree>]]></Data>"
    "</Item></Add>"
    "<Results><CmdID>5</CmdID><CmdRef>1</CmdRef><Item><Data xmlns=\"syncml:devinf\"><DevInf>"
    "<Man>m</Man><DataStore><SourceRef>s</SourceRef></DataStore></DevInf></Data></Item></Results>"
    "<Final/></SyncBody></SyncML>";

class DecodeOutOfMemory : public tavi::test::sml::DecoderEnv {
  protected:
    void TearDown() override {
        tavi::test::allocFaults().disarm();
        DecoderEnv::TearDown();
    }
    // Decodes with n allocations allowed, for n = 0, 1, ... until a decode needs no more than n;
    // returns that n.
    long decodeWithEveryBudget(SmlInstanceId id, const Bytes &message) {
        uint16_t result = 0;
        return tavi::test::forEachAllocationFailure(
            // The instance's tag tables and the PE table are made before the budget starts.
            [&] { rec_.lines.clear(); }, [&] { result = decode(id, message); },
            [&](long n, bool refused) {
                EXPECT_EQ(0u, usedBytes(id)) << n;
                if (refused) {
                    EXPECT_NE(0, result) << "allocation " << n << " failed but the message decoded";
                } else {
                    EXPECT_EQ(0, result) << n;
                }
            },
            {.refuseLater = true});
    }
};

TEST_F(DecodeOutOfMemory, EveryAllocationOfAnXmlDecode) {
    const Bytes xml = bytesOf(kMessage);
    ASSERT_EQ(0, decode(xmlId(), xml)) << rec_.all();  // warms the toolkit's caches
    EXPECT_GT(decodeWithEveryBudget(xmlId(), xml), 50);
}

TEST_F(DecodeOutOfMemory, EveryAllocationOfAWbxmlDecode) {
    const Bytes wbxml = tavi::test::sml::oracleWbxml(kMessage, "oom");
    ASSERT_FALSE(wbxml.empty());
    ASSERT_EQ(0, decode(wbxmlId(), wbxml)) << rec_.all();
    EXPECT_GT(decodeWithEveryBudget(wbxmlId(), wbxml), 20);
}

TEST(ProvisioningOutOfMemory, EveryAllocation) {
    QXA_UTL_DynArray *array = QXA_UTL_DynArray_create();
    ASSERT_TRUE(QXA_Client_PL_Global_set(array));
    ASSERT_EQ(0, WBXML_Context_create());
    Bytes doc = {0x03, 0x0B, 0x6A, 0x00, 0x45, 0xC6, 0x55, 0x01, 0x87, 0x07, 0x06, 0x03,
                 'a',  0x00, 0x01, 0xC6, 0x5A, 0x01, 0x87, 0x0D, 0x01, 0x01, 0x01, 0x01};
    OmaCpCharacteristic root;
    WbxmlBuffer cursor;
    uint16_t result = 0;
    tavi::test::forEachAllocationFailure(
        [&] {
            root = OmaCpCharacteristic{};
            WBXML_initBuffer(&cursor, doc.data(), static_cast<uint32_t>(doc.size()));
        },
        [&] { result = WBXML_decodeOMACPMessage(&cursor, &root); },
        [&](long n, bool refused) {
            WBXML_destroyTree(&root);
            if (refused) {
                EXPECT_EQ(kQxaNoMemory, result) << n;
            } else {
                EXPECT_EQ(0, result);
            }
        },
        {.refuseLater = true});
    WBXML_Context_destroy();
    QXA_Client_PL_Global_reset();
    QXA_UTL_DynArray_destroy(array);
}

}  // namespace
