// The management tree out of memory: reading a file, adding a deep leaf with missing parents,
// replacing values, exporting TNDS and writing the file, with allocation n refused for every n
// until the whole run succeeds. Each step must answer 0 or 0x11 (never crash or leak), and the
// tree must stay sound, with no half-built node left behind by a failed Add.
#include "tests/dm/sdk/source/engine/tdm/tree/tree_fixture.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"

namespace {

using namespace tavi::test::tree;

const char kTree[] =
    "<tdmtree><version>1.02</version>\n"
    "<node><name>.</name><add/><get/><replace/><acl>Add=*&amp;Get=*&amp;Replace=*</acl>"
    "<node><name>A</name><add/><get/><replace/><type>urn:a</type>"
    "<leaf><name>b</name><get/><replace/><format>bin</format><value>AP8=</value></leaf>"
    "<leaf><name>t</name><get/><replace/><format>chr</format><value>x&amp;y&#0;</value></leaf>"
    "</node></node>\n</tdmtree>\n";

bool okOrNoMemory(uint16_t r) { return r == 0 || r == 0x11; }

TEST_F(TreeEnv, EveryAllocationFailureIsAnsweredCleanly) {
    bool completed = false;
    long runs = 0;
    for (long n = 0; n < 5000 && !completed; ++n, ++runs) {
        TREE_term();
        tavi::test::allocFaults().failFrom(n);
        bool allOk = true;
        uint16_t r = readText(kTree);
        EXPECT_TRUE(okOrNoMemory(r)) << n << " read " << r;
        allOk = allOk && r == 0;
        if (r == 0) {
            r = TMAN_addNode("srv1", "./A/x/y/z", "urn:t", "chr", "v", 1, 1);
            EXPECT_TRUE(okOrNoMemory(r)) << n << " add " << r;
            // A failed Add leaves no node at the URI.
            if (r != 0) {
                EXPECT_EQ(0, TDM_TREE_findNode("./A/x/y/z")) << n;
            }
            allOk = allOk && r == 0;
            r = QXA_Tree_replaceStringValue("./A/t", "longer text value");
            EXPECT_TRUE(okOrNoMemory(r)) << n << " replace " << r;
            allOk = allOk && r == 0;
            TndsMgmtTree tnds{};
            uint32_t size = 0;
            r = TMAN_TNDS_getValue("", "./A", &size, TREE_TNDS_VALUE | TREE_TNDS_ACL, &tnds);
            EXPECT_TRUE(okOrNoMemory(r)) << n << " tnds " << r;
            allOk = allOk && r == 0;
            TG_TNDS_freeMgmtNode(tnds.firstNode);
            TG_smlFreePcdata(tnds.verDTD);
            MemorySink sink;
            r = TREE_writeXml(MemorySink::write, &sink);
            EXPECT_TRUE(okOrNoMemory(r)) << n << " write " << r;
            allOk = allOk && r == 0;
        }
        const bool failed = tavi::test::allocFaults().failed();
        tavi::test::allocFaults().disarm();
        EXPECT_EQ(1, TREE_checkInvariants()) << n;
        completed = allOk && !failed;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(runs, 50);  // the steps above make well over fifty allocations
}

}  // namespace
