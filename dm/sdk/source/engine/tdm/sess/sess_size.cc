/*
 * Size estimates of Status and Results commands (sess_size.h).
 *
 * Every constant is the combined length of an element's XML start and end tags; a MetInf element
 * carries its namespace declaration, so a MetInf tag of n characters takes 2n + 27 bytes. A value
 * counts what the encoder writes for it in XML: '&', '<' and '>' of text as entity references,
 * a CDATA section's 12 marker bytes and 12 more for every "]]>" that splits the section. The
 * WBXML form of the same record is always shorter (one byte per tag, at most six per value).
 */
#include "dm/sdk/source/engine/tdm/sess/sess_size.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/pkg/util/logger.h"

namespace {

constexpr uint32_t kCdataMarkers = 12;  // "<![CDATA[" and "]]>"
constexpr uint32_t kCdataSplit = 12;    // "]]><![CDATA[" written inside "]]>"

constexpr uint32_t kItemTags = 13;       // <Item></Item>
constexpr uint32_t kDataTags = 13;       // <Data></Data>
constexpr uint32_t kMetaTags = 13;       // <Meta></Meta>
constexpr uint32_t kChalTags = 13;       // <Chal></Chal>
constexpr uint32_t kMoreDataTag = 11;    // <MoreData/>
constexpr uint32_t kAddressTags = 17;    // <Target></Target>, <Source></Source>
constexpr uint32_t kLocUriTags = 17;     // <LocURI></LocURI>
constexpr uint32_t kLocNameTags = 19;    // <LocName></LocName>
constexpr uint32_t kRefTags = 23;        // <TargetRef></TargetRef>, <SourceRef></SourceRef>
constexpr uint32_t kStatusTags = 17;     // <Status></Status>
constexpr uint32_t kResultsTags = 19;    // <Results></Results>
constexpr uint32_t kCmdIdTags = 15;      // <CmdID></CmdID>
constexpr uint32_t kRefNumberTags = 17;  // <MsgRef></MsgRef>, <CmdRef></CmdRef>
constexpr uint32_t kCmdTags = 11;        // <Cmd></Cmd>

// Start and end tag of a MetInf element whose name has n characters.
constexpr uint32_t metInfTags(uint32_t n) { return 2 * n + 27; }

// The encoder writes opaque values as CDATA sections under "pcdataopaque" "cdata".
bool opaqueAsCdata() { return QXA_Config_getEnum("pcdataopaque") != 0; }

// The per-value overhead of the estimates: 12 under "cdata", else 0.
uint32_t overhead() { return opaqueAsCdata() ? kCdataMarkers : 0; }

uint32_t stringLength(const SmlPcdata *p) {
    if (p->content == nullptr) return 0;
    if (p->length != 0 || p->contentType != SML_PCDATA_STRING) return p->length;
    return static_cast<uint32_t>(strlen(static_cast<const char *>(p->content)));
}

// A value element of a MetInf: its tags and its value.
uint32_t metInfField(const SmlPcdata *field, uint32_t nameLength) {
    if (field == nullptr) return 0;
    return metInfTags(nameLength) + SESS_calcSizeOfPcdata(field);
}

// Every MetInf field the encoder writes, each with its namespace declaration.
uint32_t metInfContent(const SmlMetInf *m) {
    uint32_t size = metInfField(m->format, 6) + metInfField(m->type, 4) +
                    metInfField(m->maxmsgsize, 10) + metInfField(m->maxobjsize, 10) +
                    metInfField(m->size, 4) + metInfField(m->nextnonce, 9) +
                    metInfField(m->mark, 4) + metInfField(m->version, 7);
    if (m->anchor != nullptr) {
        size += metInfTags(6) + metInfField(m->anchor->last, 4) + metInfField(m->anchor->next, 4);
    }
    if (m->mem != nullptr) {
        size += metInfTags(3) + metInfField(m->mem->shared, 9) + metInfField(m->mem->free, 7) +
                metInfField(m->mem->freeid, 6);
    }
    for (const SmlItemList *e = m->emiList; e != nullptr; e = e->next) {
        size += metInfField(static_cast<const SmlPcdata *>(e->element), 3);
    }
    return size;
}

uint32_t refList(const SmlItemList *list) {
    uint32_t size = 0;
    for (; list != nullptr; list = list->next) {
        size += calcSizeOfSourceOrTargetRef(static_cast<const SmlPcdata *>(list->element));
    }
    return size;
}

uint32_t field(const SmlPcdata *value, uint32_t tags) {
    return value != nullptr ? tags + SESS_calcSizeOfPcdata(value) : 0;
}

}  // namespace

extern "C" {

uint32_t SESS_calcSizeOfBytes(const uint8_t *data, uint32_t length, uint32_t contentType) {
    if (data == nullptr) return 0;
    const bool cdata =
        contentType == SML_PCDATA_CDATA || (contentType == SML_PCDATA_OPAQUE && opaqueAsCdata());
    uint32_t size = length;
    for (uint32_t i = 0; i < length; ++i) {
        if (cdata) {
            if (i + 2 < length && data[i] == ']' && data[i + 1] == ']' && data[i + 2] == '>') {
                size += kCdataSplit;
            }
        } else if (data[i] == '&') {
            size += 4;  // &amp;
        } else if (data[i] == '<' || data[i] == '>') {
            size += 3;  // &lt; &gt;
        }
    }
    return size;
}

uint32_t SESS_calcSizeOfPcdata(const SmlPcdata *p) {
    if (p == nullptr) return 0;
    switch (p->contentType) {
        case SML_PCDATA_STRING:
            return SESS_calcSizeOfBytes(static_cast<const uint8_t *>(p->content), stringLength(p),
                                        p->contentType) +
                   overhead();
        case SML_PCDATA_OPAQUE:
            return SESS_calcSizeOfBytes(static_cast<const uint8_t *>(p->content), p->length,
                                        p->contentType) +
                   overhead();
        case SML_PCDATA_CDATA:
            return SESS_calcSizeOfBytes(static_cast<const uint8_t *>(p->content), p->length,
                                        p->contentType) +
                   kCdataMarkers;
        case SML_PCDATA_EXTENSION:
            if (p->extension == SML_EXT_METINF && p->content != nullptr) {
                return metInfContent(static_cast<const SmlMetInf *>(p->content));
            }
            return p->length;
        default:
            return overhead();
    }
}

uint32_t calcSizeOfMeta(const SmlPcdata *meta) {
    if (meta == nullptr || meta->content == nullptr) return 0;
    if (meta->contentType != SML_PCDATA_EXTENSION) return kMetaTags + SESS_calcSizeOfPcdata(meta);
    if (meta->extension != SML_EXT_METINF) return 0;
    return kMetaTags + metInfContent(static_cast<const SmlMetInf *>(meta->content));
}

uint32_t calcSizeOfTargetOrSource(const SmlSourceTarget *address) {
    if (address == nullptr) return 0;
    return kAddressTags + field(address->locURI, kLocUriTags) +
           field(address->locName, kLocNameTags);
}

uint32_t calcSizeOfSourceOrTargetRef(const SmlPcdata *ref) { return field(ref, kRefTags); }

uint32_t SESS_calcSizeOfItem(const SmlItem *item, int32_t withoutData) {
    if (item == nullptr) return 0;
    uint32_t size = kItemTags + calcSizeOfTargetOrSource(item->target) +
                    calcSizeOfTargetOrSource(item->source) + calcSizeOfMeta(item->meta);
    if (item->data != nullptr) {
        size += kDataTags;
        if (withoutData) {
            // The value's fixed part alone: the CDATA markers where a section is written.
            const SmlPcdata *d = item->data;
            size += d->contentType == SML_PCDATA_CDATA ? kCdataMarkers : overhead();
        } else {
            size += SESS_calcSizeOfPcdata(item->data);
        }
    }
    if ((item->flags & SmlMoreData_f) != 0) size += kMoreDataTag;
    return size;
}

uint32_t SESS_calcSizeOfItemList(const SmlItemList *list, int32_t hasLimit, uint32_t limit,
                                 SmlItemList **notFitting) {
    uint32_t sum = 0;
    if (notFitting != nullptr) *notFitting = nullptr;
    for (; list != nullptr; list = list->next) {
        const uint32_t size = SESS_calcSizeOfItem(static_cast<const SmlItem *>(list->element), 0);
        if (hasLimit && size > limit - sum) {
            if (notFitting != nullptr) *notFitting = const_cast<SmlItemList *>(list);
            break;
        }
        sum += size;
    }
    return sum;
}

uint32_t SESS_calcSizeOfStatus(const SmlStatus *status) {
    QXA_ASSERT(status != nullptr && status->cred == nullptr);
    uint32_t size = kStatusTags + field(status->cmdID, kCmdIdTags) +
                    field(status->msgRef, kRefNumberTags) + field(status->cmdRef, kRefNumberTags) +
                    field(status->cmd, kCmdTags) + field(status->data, kDataTags) +
                    refList(status->targetRefList) + refList(status->sourceRefList);
    if (status->chal != nullptr) size += kChalTags + calcSizeOfMeta(status->chal->meta);
    return size + SESS_calcSizeOfItemList(status->itemList, 0, 0, nullptr);
}

uint32_t SESS_calcSizeOfResults(const SmlResults *results, SmlItemList **notFitting,
                                uint32_t free) {
    QXA_ASSERT(results != nullptr);
    const uint32_t part = kResultsTags + field(results->cmdID, kCmdIdTags) +
                          field(results->msgRef, kRefNumberTags) +
                          field(results->cmdRef, kRefNumberTags) + calcSizeOfMeta(results->meta) +
                          calcSizeOfSourceOrTargetRef(results->targetRef) +
                          calcSizeOfSourceOrTargetRef(results->sourceRef);
    if (part < free) {
        return part + SESS_calcSizeOfItemList(results->itemList, 1, free - part, notFitting);
    }
    if (notFitting != nullptr) *notFitting = results->itemList;
    return part;
}

}  // extern "C"
