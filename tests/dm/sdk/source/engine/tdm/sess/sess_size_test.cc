// Size estimates of Status and Results commands: the figures of plain values, the item limit, and
// a table of records whose text the encoder expands (entity references, split CDATA sections)
// encoded in XML and WBXML, whose estimate must never be below the bytes the encoder wrote.
#include "dm/sdk/source/engine/tdm/sess/sess_size.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "tests/dm/sdk/source/engine/syncml/sml/sml_message_builder.h"

namespace {

using namespace tavi::test::sml;

// A one-element list holding a copy of nothing but the given text; the caller hands it to a
// record, whose free call then releases it.
SmlItemList *pcdataList(const char *text) {
    SmlItemList *l = TG_smlAllocPcdataList();
    // The allocated node already carries an element, which would leak if the pointer were simply
    // overwritten.
    TG_smlFreePcdata(static_cast<SmlPcdata *>(l->element));
    l->element = str(text);
    return l;
}

// The item takes over data, so freeing the item frees it too. A null target leaves the item
// without a Target, as the Results chunk and the anchor item below need.
SmlItem *itemWith(const char *target, SmlPcdata *data) {
    SmlItem *item = TG_smlAllocItem();
    if (target != nullptr) item->target = locUri(target);
    item->data = data;
    return item;
}

// Builds the list in the given order by keeping a pointer to the last next field; an empty list
// gives null. Nodes come from the toolkit's allocator because the toolkit's own free functions
// release them later.
SmlItemList *listOf(std::initializer_list<SmlItem *> items) {
    SmlItemList *first = nullptr;
    SmlItemList **tail = &first;
    for (SmlItem *item : items) {
        auto *node = static_cast<SmlItemList *>(TG_smlLibMalloc(sizeof(SmlItemList)));
        node->element = item;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    return first;
}

class SessSize : public ToolkitEnv {
  protected:
    void SetUp() override {
        ToolkitEnv::SetUp();
        startToolkit();
    }
    // The estimates depend on this setting, so each test sets it before taking a size. A failed
    // ASSERT leaves only this helper, not the calling test.
    void setOpaque(int32_t mode) { ASSERT_EQ(QXA_Config_setEnum("pcdataopaque", mode), 0); }

    // The bytes a command adds to an open message of the encoding.
    uint32_t encodedSize(uint32_t encoding, const void *record, bool results) {
        SmlInstanceId id = newInstance(encoding, 60000, encoding == SML_XML ? "X" : "W");
        SmlSyncHdr *h = clientHeader();
        EXPECT_EQ(TG_smlStartMessageExt(id, h, SML_VERS_1_2), 0);
        TG_smlFreeSyncHdr(h);
        // Counted after the header is written, so the difference below holds the command alone.
        // The message is never ended, as only its growth matters.
        const uint32_t before = usedBytes(id);
        const uint16_t r = results ? TG_smlResultsCmd(id, static_cast<const SmlResults *>(record))
                                   : TG_smlStatusCmd(id, static_cast<const SmlStatus *>(record));
        EXPECT_EQ(r, 0);
        const uint32_t size = usedBytes(id) - before;
        TG_smlTerminateInstance(id);
        return size;
    }
};

TEST_F(SessSize, StatusOfPlainValuesCountsTagsAndValues) {
    SmlStatus *s = headerStatus();
    s->targetRefList = pcdataList("0123456789");
    s->sourceRefList = pcdataList("abcdefghij");
    setOpaque(1);  // "cdata": 12 more for every value
    EXPECT_EQ(SESS_calcSizeOfStatus(s), 253u);
    setOpaque(0);
    // Seven values at 12 each make the 84: "<![CDATA[" is 9 characters and "]]>" is 3. The two
    // references are among the seven.
    EXPECT_EQ(SESS_calcSizeOfStatus(s), 253u - 84u);
    TG_smlFreeProtoElement(s);
}

TEST_F(SessSize, ItemAndItsEnvelope) {
    setOpaque(0);
    const std::string data(100, 'v');
    SmlItem *item = itemWith("01234567890123456789", opaque(data.data(), 100));
    // The tags of Item, Target, LocURI and Data take 13 + 17 + 17 + 13 = 60, the target 20 and the
    // data 100. With the second argument 1 the data's bytes are left out but its tags still count,
    // which gives 80.
    EXPECT_EQ(SESS_calcSizeOfItem(item, 0), 180u);
    EXPECT_EQ(SESS_calcSizeOfItem(item, 1), 80u);
    EXPECT_EQ(SESS_calcSizeOfItem(nullptr, 0), 0u);
    // A chunk's MoreData mark belongs to its envelope.
    item->flags |= SmlMoreData_f;
    // The 11 are the characters of "<MoreData/>".
    EXPECT_EQ(SESS_calcSizeOfItem(item, 1), 80u + 11u);
    TG_smlFreeItemPtr(item);
}

TEST_F(SessSize, ItemsWithinALimit) {
    setOpaque(0);
    SmlItemList *list =
        listOf({itemWith("a", str("1")), itemWith("b", str("22")), itemWith("c", str("333"))});
    const uint32_t all = SESS_calcSizeOfItemList(list, 0, 0, nullptr);
    // Stops the test here on a zero total, since all - 1 below would wrap around to a huge limit.
    ASSERT_GT(all, 0u);
    SmlItemList *notFitting = list;
    // The limit is inclusive: a list of exactly that size fits. The pointer starts at the list
    // head, so the null checked next shows that the call has reset it.
    EXPECT_EQ(SESS_calcSizeOfItemList(list, 1, all, &notFitting), all);
    EXPECT_EQ(notFitting, nullptr);
    const uint32_t lastSize =
        SESS_calcSizeOfItem(static_cast<SmlItem *>(list->next->next->element), 0);
    // One byte short drops the whole last item, not a part of it, and the pointer names the first
    // list node left out.
    EXPECT_EQ(SESS_calcSizeOfItemList(list, 1, all - 1, &notFitting), all - lastSize);
    EXPECT_EQ(notFitting, list->next->next);
    EXPECT_EQ(SESS_calcSizeOfItemList(list, 1, 0, &notFitting), 0u);
    EXPECT_EQ(notFitting, list);

    // The Results' own part first; when it alone takes the free space, no item fits.
    SmlResults *results = TG_smlAllocResults();
    // The results record now owns the list, so its free call at the end releases the items as
    // well; freeing the list separately would release them twice.
    TG_smlFreeItemList(results->itemList);
    results->itemList = list;
    setStr(&results->cmdID, "4");
    setStr(&results->cmdRef, "2");
    results->msgRef = str("1");
    // 19 is the length of the Results tags, then CmdID, MsgRef and CmdRef each add their tags and
    // a one-character value: 71 in all.
    const uint32_t part = 19 + (15 + 1) + (17 + 1) + (17 + 1);
    EXPECT_EQ(SESS_calcSizeOfResults(results, &notFitting, 100000), part + all);
    EXPECT_EQ(notFitting, nullptr);
    // The record's own part is taken off the limit first, leaving all - 1 for the items, so the
    // last one drops out as in the plain list above.
    EXPECT_EQ(SESS_calcSizeOfResults(results, &notFitting, part + all - 1), part + all - lastSize);
    EXPECT_EQ(notFitting, list->next->next);
    EXPECT_EQ(SESS_calcSizeOfResults(results, &notFitting, part), part);
    EXPECT_EQ(notFitting, list);
    TG_smlFreeResults(results);
}

// Values the encoder expands in XML: entity references of text, and CDATA sections split where
// the value holds "]]>".
const char *const kTexts[] = {"plain value",  "a&b<c>d",     "&&&&&&&&&&<<<<<<<<<<>>>>>>>>>>",
                              "x]]>y]]>]]>z", "]]]]]>>>]]>", "<![CDATA[ & ]]> <tag/> &amp;"};

// The estimate takes no encoding, so one figure has to cover both XML and WBXML. An estimate that
// is too high passes; one that is too low would let a command be chosen that does not fit.
TEST_F(SessSize, EstimateIsNeverBelowWhatTheEncoderWrites) {
    for (int32_t mode : {0, 1}) {
        setOpaque(mode);
        for (const char *text : kTexts) {
            for (uint32_t type : {SML_PCDATA_STRING, SML_PCDATA_OPAQUE, SML_PCDATA_CDATA}) {
                const uint32_t n = static_cast<uint32_t>(std::strlen(text));
                // A Status with the text in a reference and in an item.
                SmlStatus *s = headerStatus();
                s->targetRefList = pcdataList(text);
                s->sourceRefList = pcdataList(text);
                s->itemList = listOf({itemWith(text, opaque(text, n, type))});
                // A Results with the text as Source, meta and data of a chunk.
                SmlResults *r = TG_smlAllocResults();
                TG_smlFreeItemList(r->itemList);
                setStr(&r->cmdID, "5");
                setStr(&r->cmdRef, "3");
                r->msgRef = str("2");
                SmlItem *item = itemWith(nullptr, opaque(text, n, type));
                item->source = locUri(text);
                item->meta = metaFormatType(text, text);
                static_cast<SmlMetInf *>(item->meta->content)->size = str("12345");
                item->flags |= SmlMoreData_f;
                r->itemList = listOf({item});
                for (uint32_t encoding : {SML_XML, SML_WBXML}) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " type " << type
                                                    << " encoding " << encoding << " " << text);
                    EXPECT_GE(SESS_calcSizeOfStatus(s), encodedSize(encoding, s, false));
                    // The limit is far above any of these records, so no item is left out of the
                    // estimate while the encoder writes it. Null is accepted when the first item
                    // left out is of no interest.
                    EXPECT_GE(SESS_calcSizeOfResults(r, nullptr, 100000),
                              encodedSize(encoding, r, true));
                }
                TG_smlFreeProtoElement(s);
                TG_smlFreeResults(r);
            }
        }
    }
}

TEST_F(SessSize, ChallengeAndAnchorItemAreCounted) {
    for (int32_t mode : {0, 1}) {
        setOpaque(mode);
        SmlStatus *s = headerStatus();
        s->chal = TG_smlAllocChal();
        // The challenge is allocated with a meta of its own, which is released before the filled
        // one takes its place.
        TG_smlFreePcdata(s->chal->meta);
        SmlPcdata *meta = metaFormatType("b64", "syncml:auth-md5");
        static_cast<SmlMetInf *>(meta->content)->nextnonce = str("AAECAwQFBgcICQoLDA0ODw==");
        s->chal->meta = meta;
        SmlMetInf *anchorInfo = TG_smlAllocMetInfMetInf();
        anchorInfo->anchor = TG_smlAllocMetInfAnchor();
        setStr(&anchorInfo->anchor->next, "20261217T030000Z");
        // The anchor travels as the item's data, in a meta information extension instead of text.
        // The item owns it, so freeing the Status releases it.
        s->itemList = listOf({itemWith(nullptr, extension(SML_EXT_METINF, anchorInfo))});
        for (uint32_t encoding : {SML_XML, SML_WBXML}) {
            EXPECT_GE(SESS_calcSizeOfStatus(s), encodedSize(encoding, s, false)) << encoding;
        }
        TG_smlFreeProtoElement(s);
    }
}

TEST_F(SessSize, BytesOfAChunk) {
    setOpaque(0);
    const uint8_t text[] = "a&b]]>c";
    // "&" grows by 4 to "&amp;" and ">" by 3 to "&gt;", so 7 bytes become 14.
    EXPECT_EQ(SESS_calcSizeOfBytes(text, 7, SML_PCDATA_STRING), 7u + 4u + 3u);
    // Only the given length is read: "a&" counts its one reference, and the ">" further on adds
    // nothing.
    EXPECT_EQ(SESS_calcSizeOfBytes(text, 2, SML_PCDATA_STRING), 2u + 4u);
    // In CDATA the "&" stays as it is, but the "]]>" has to be split by closing and reopening the
    // section, and "]]><![CDATA[" is 12 more characters.
    EXPECT_EQ(SESS_calcSizeOfBytes(text, 7, SML_PCDATA_CDATA), 7u + 12u);
    // A "]]>" cut by the chunk's end is written whole in neither part.
    EXPECT_EQ(SESS_calcSizeOfBytes(text, 5, SML_PCDATA_CDATA), 5u);
    // Null data counts as nothing, whatever length comes with it.
    EXPECT_EQ(SESS_calcSizeOfBytes(nullptr, 5, SML_PCDATA_STRING), 0u);
}

}  // namespace
