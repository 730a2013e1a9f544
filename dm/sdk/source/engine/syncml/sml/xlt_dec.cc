// SyncML decoder core: the message loop that hands the header and each command to the instance
// callbacks, the decoder's life cycle, token reading with tag-stack checks, and one builder per
// element kind. Builders read their element's children in any order, refuse repeated
// single-valued children and missing required ones, and release everything they built on failure.
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec_util.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_devinf_dec.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_metinf_dec.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_tnds.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_wbxml_scan.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_xml_scan.h"

namespace {

using sml_dec::allocZeroed;
using sml_dec::cur;
using sml_dec::forEachChild;

// The one mode value that keeps TG_smlProcessData looping until the message ends or fails. With
// another value a call stops after one body element.
constexpr uint32_t kProcessWholeMessage = 4;

// Compared byte for byte with the Meta type of an Item in TG_buildItem; a match makes the Item's
// Data go through the management tree conversion.
const char kTndsXmlType[] = "application/vnd.syncml.dmtnds+xml";

// Maps a command's start tag to the element id used for dispatch and to the builder that reads it.
// TG_xltDecNext searches it linearly and stops at the TN_UNDEF row, so that row must stay last.
// Final has no row because it is recognised before the search. A builder may serve several rows;
// the id in the row then tells the commands apart.
const SmlPETableRow kPETable[] = {
    {TN_ADD, SML_PE_ADD, TG_buildGenericCmd},
    {TN_ALERT, SML_PE_ALERT, TG_buildAlert},
    {TN_ATOMIC, SML_PE_ATOMIC_START, TG_buildAtomOrSeq},
    {TN_COPY, SML_PE_COPY, TG_buildGenericCmd},
    {TN_DELETE, SML_PE_DELETE, TG_buildGenericCmd},
    {TN_EXEC, SML_PE_EXEC, TG_buildExec},
    {TN_GET, SML_PE_GET, TG_buildPutOrGet},
    {TN_MAP, SML_PE_MAP, TG_buildMap},
    {TN_PUT, SML_PE_PUT, TG_buildPutOrGet},
    {TN_RESULTS, SML_PE_RESULTS, TG_buildResults},
    {TN_SEARCH, SML_PE_SEARCH, TG_buildSearch},
    {TN_SEQUENCE, SML_PE_SEQUENCE_START, TG_buildAtomOrSeq},
    {TN_STATUS, SML_PE_STATUS, TG_buildStatus},
    {TN_SYNC, SML_PE_SYNC_START, TG_buildSync},
    {TN_REPLACE, SML_PE_REPLACE, TG_buildGenericCmd},
    {TN_UNDEF, SML_PE_UNDEF, nullptr},
};

// Builds one element with `build` into a temporary and appends it to a list; a failed element
// leaves no node behind.
template <typename T, typename B>
uint16_t appendBuilt(SmlDecoder *d, SmlItemList **list, B build, void (*release)(T *)) {
    // The element starts as null because the builders refuse a target that is already set.
    // Building before appending keeps the list unchanged on failure, and since a failed builder
    // usually leaves the target null, the release function must accept null.
    T *element = nullptr;
    uint16_t result = build(d, &element);
    if (result != QXA_ERR_OK) {
        release(element);
        return result;
    }
    // A builder can succeed without a record, as TG_buildTargetOrSource does for an empty element.
    // The node is still appended and carries a null element, so code that walks such a list must
    // expect null.
    SmlItemList *node = TG_xltDecAppendNode(list);
    if (node == nullptr) {
        release(element);
        return QXA_ERR_NO_MEMORY;
    }
    node->element = element;
    return QXA_ERR_OK;
}

uint16_t appendItem(SmlDecoder *d, SmlItemList **list) {
    return appendBuilt<SmlItem>(d, list, TG_buildItem, TG_smlFreeItemPtr);
}

// Looks at the current token, so a builder has to ask before it reads the next one. An empty tag
// has no end tag and was not pushed on the tag stack.
bool isEmptyElement(SmlDecoder *d) { return cur(d)->kind == TOK_TAG_EMPTY; }

// Exact, case-sensitive comparison by length and bytes. For "xml" the content must be 3 bytes
// long, so "xml " or "XML" does not match. Missing content never matches.
bool pcdataEquals(const SmlPcdata *pcdata, const char *text) {
    if (pcdata == nullptr || pcdata->content == nullptr) return false;
    // Extension content points to a decoded structure and not to text, so its bytes must not be
    // compared with a string.
    if (pcdata->contentType == SML_PCDATA_EXTENSION) return false;
    const size_t n = TG_smlLibStrlen(text);
    return pcdata->length == n && TG_smlLibMemcmp(pcdata->content, text, n) == 0;
}

// Joins the next content piece to the content read so far; the piece is consumed.
uint16_t joinContent(SmlPcdata *into, SmlPcdata *piece) {
    // Pieces of different content types cannot form one value. On this and the other failures the
    // piece is released but the earlier content stays as it was, and the caller still has to
    // release it.
    if (into->contentType != piece->contentType) {
        TG_smlFreePcdata(piece);
        return SML_ERR_XLT_INVAL_PCDATA;
    }
    // The sum is taken in size_t and then bounded so that it fits the 32-bit length field with one
    // byte to spare for the terminator. Pieces of 3 and 4 bytes give a total of 7, an allocation
    // of 8 and a zero at index 7.
    const size_t total = static_cast<size_t>(into->length) + piece->length;
    if (total > UINT32_MAX - 1) {
        TG_smlFreePcdata(piece);
        return QXA_ERR_NO_MEMORY;
    }
    uint8_t *joined = static_cast<uint8_t *>(TG_smlLibMalloc(total + 1));
    if (joined == nullptr) {
        TG_smlFreePcdata(piece);
        return QXA_ERR_NO_MEMORY;
    }
    TG_smlLibMemcpy(joined, into->content, into->length);
    TG_smlLibMemcpy(joined + into->length, piece->content, piece->length);
    joined[total] = 0;  // strings keep their terminator; opaque data gets a harmless one
    // The old buffer may go only after its bytes have been copied. The record itself is kept, so
    // pointers to it stay valid across joins.
    TG_smlLibFree(into->content);
    into->content = joined;
    into->length = static_cast<uint32_t>(total);
    TG_smlFreePcdata(piece);
    return QXA_ERR_OK;
}

// Stands for an element that was present but had nothing in it: content null and length 0. That
// differs from a null pointer, which means the element was absent, so an empty MsgID passes a
// required-child check.
SmlPcdata *newEmptyPcdata() {
    SmlPcdata *pcdata = allocZeroed<SmlPcdata>();
    if (pcdata != nullptr) pcdata->contentType = SML_PCDATA_UNDEFINED;
    return pcdata;
}

// Finishes a builder: on success the record goes to the target (typed or untyped), on failure
// it is released.
template <typename T, typename Slot>
uint16_t finish(uint16_t result, T *record, Slot **target, void (*release)(T *)) {
    // The target is left untouched on failure and so stays null. The caller can then release its
    // own record without freeing this one a second time.
    if (result != QXA_ERR_OK) {
        release(record);
        return result;
    }
    *target = record;
    return QXA_ERR_OK;
}

// Starts a command builder: the target must still be free and the element must have content;
// the new, zeroed record carries its element id.
template <typename T, typename Id>
uint16_t startCommand(SmlDecoder *d, void **target, Id elementType, T **record) {
    // A target that is already set means the single-valued element came twice. Both refusals come
    // before the allocation, so a command builder can return the error at once with nothing to
    // release.
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    if (isEmptyElement(d)) return SML_ERR_XLT_MISSING_CONT;
    *record = allocZeroed<T>();
    if (*record == nullptr) return QXA_ERR_NO_MEMORY;
    (*record)->elementType = elementType;
    return QXA_ERR_OK;
}

// The elements of the message loop, each a step of TG_smlProcessData.
void abandonMessage(SmlInstanceInfo *info) {
    // Zero tells the buffer that no bytes were consumed. The result is ignored because the message
    // is being dropped anyway.
    TG_smlUnlockReadBuffer(info->id, 0);
    // The decoder may already be null here, since one failure can pass through this function
    // twice: first in processNextElement and again in TG_smlProcessData. Clearing the pointer
    // afterwards is what keeps the second pass from freeing it again.
    TG_xltDecReset(info->decoder);
    info->decoder = nullptr;
    TG_mgrResetWorkspace(info->id);
}

// Reads the message up to the end of its header and creates the decoder that later calls continue
// with. The header record goes to the start callback; it is released here when it cannot be handed
// over.
uint16_t processHeader(SmlInstanceInfo *info) {
    uint8_t *start = nullptr;
    uint32_t length = 0;
    uint16_t result = TG_smlLockReadBuffer(info->id, &start, &length);
    if (result != QXA_ERR_OK) {
        TG_smlUnlockReadBuffer(info->id, 0);
        return result;
    }
    SmlSyncHdr *header = nullptr;
    SmlDecoder *decoder = nullptr;
    const uint8_t *position = start;
    // The decoder takes a pointer to the last readable byte, start + length - 1. With a length of
    // zero that would lie before the buffer, so the empty case is answered here.
    if (length == 0) {
        result = SML_ERR_XLT_END_OF_BUFFER;
    } else {
        result = TG_xltDecInit(info->options->encoding, start + length - 1, &position, &decoder,
                               &header);
    }
    if (result != QXA_ERR_OK) {
        // On failure TG_xltDecInit has already freed its decoder and left this null. Storing it
        // first lets abandonMessage handle the instance in the same way as for later failures.
        info->decoder = decoder;
        abandonMessage(info);
        TG_smlFreeSyncHdr(header);
        return result;
    }
    info->decoder = decoder;
    // Reports the bytes the header took: if the header ends 180 bytes after the start, 180 are
    // given back as consumed. The buffer is unlocked before the callback runs.
    result = TG_smlUnlockReadBuffer(info->id, static_cast<uint32_t>(position - start));
    if (result != QXA_ERR_OK) {
        TG_smlFreeSyncHdr(header);
        return result;
    }
    if (info->callbacks->startMessageFunc == nullptr) {
        TG_smlFreeSyncHdr(header);
        return SML_ERR_NO_CALLBACK;
    }
    // From this call on the header belongs to the callback. A failing result drops the message but
    // does not release the header here, since a second release would free it twice.
    result = info->callbacks->startMessageFunc(info->id, info->userData, header);
    if (result != QXA_ERR_OK) abandonMessage(info);
    return result;
}

// Hands one decoded element to its callback; a record nobody takes is released.
uint16_t dispatch(SmlInstanceInfo *info, SmlProtoElementId elementId, void *record) {
    const SmlCallbacks *cb = info->callbacks;
    const SmlInstanceId id = info->id;
    void *user = info->userData;
    // Calls the callback with the instance id, the user data and, for elements that carry one, the
    // typed record. Once the callback is called the record is its to release; with no callback it
    // is released here and the message fails with SML_ERR_NO_CALLBACK.
    auto call = [&](auto func, auto... args) -> uint16_t {
        if (func == nullptr) {
            TG_smlFreeProtoElement(record);
            return SML_ERR_NO_CALLBACK;
        }
        return func(id, user, args...);
    };
    switch (elementId) {
        case SML_PE_ADD:
            return call(cb->addCmdFunc, static_cast<SmlGenericCmd *>(record));
        case SML_PE_ALERT:
            return call(cb->alertCmdFunc, static_cast<SmlAlert *>(record));
        case SML_PE_ATOMIC_START:
            return call(cb->startAtomicFunc, static_cast<SmlAtomic *>(record));
        // End elements carry no record, so their callbacks get just the instance id and the user
        // data.
        case SML_PE_ATOMIC_END:
            return call(cb->endAtomicFunc);
        case SML_PE_COPY:
            return call(cb->copyCmdFunc, static_cast<SmlGenericCmd *>(record));
        case SML_PE_DELETE:
            return call(cb->deleteCmdFunc, static_cast<SmlGenericCmd *>(record));
        case SML_PE_EXEC:
            return call(cb->execCmdFunc, static_cast<SmlExec *>(record));
        case SML_PE_GET:
            return call(cb->getCmdFunc, static_cast<SmlGetPut *>(record));
        case SML_PE_MAP:
            return call(cb->mapCmdFunc, static_cast<SmlMap *>(record));
        case SML_PE_PUT:
            return call(cb->putCmdFunc, static_cast<SmlGetPut *>(record));
        case SML_PE_RESULTS:
            return call(cb->resultsCmdFunc, static_cast<SmlResults *>(record));
        case SML_PE_SEARCH:
            return call(cb->searchCmdFunc, static_cast<SmlSearch *>(record));
        case SML_PE_SEQUENCE_START:
            return call(cb->startSequenceFunc, static_cast<SmlAtomic *>(record));
        case SML_PE_SEQUENCE_END:
            return call(cb->endSequenceFunc);
        case SML_PE_STATUS:
            return call(cb->statusCmdFunc, static_cast<SmlStatus *>(record));
        case SML_PE_SYNC_START:
            return call(cb->startSyncFunc, static_cast<SmlSync *>(record));
        case SML_PE_SYNC_END:
            return call(cb->endSyncFunc);
        case SML_PE_REPLACE:
            return call(cb->replaceCmdFunc, static_cast<SmlGenericCmd *>(record));
        // Final has no callback of its own. TG_xltDecNext has noted it in the decoder, and the
        // end-of-message callback receives that flag.
        case SML_PE_FINAL:
            return QXA_ERR_OK;
        default:
            TG_smlFreeProtoElement(record);
            return SML_ERR_UNKNOWN_ELEMENT;
    }
}

// Reads one element from the locked buffer, gives the consumed bytes back and only then runs a
// callback. When the closing tags of the message are reached it ends the decoder and reports the
// end of the message instead.
uint16_t processNextElement(SmlInstanceInfo *info) {
    uint8_t *start = nullptr;
    uint32_t length = 0;
    uint16_t result = TG_smlLockReadBuffer(info->id, &start, &length);
    if (result != QXA_ERR_OK) {
        TG_smlUnlockReadBuffer(info->id, 0);
        return result;
    }
    SmlProtoElementId elementId = SML_PE_UNDEF;
    void *record = nullptr;
    const uint8_t *position = start;
    if (length == 0) {
        result = SML_ERR_XLT_END_OF_BUFFER;
    } else {
        result = TG_xltDecNext(info->decoder, start + length - 1, &position, &elementId, &record);
    }
    // No record has to be released here, because the builders free what they made before they
    // return an error.
    if (result != QXA_ERR_OK) {
        abandonMessage(info);
        return result;
    }
    result = TG_smlUnlockReadBuffer(info->id, static_cast<uint32_t>(position - start));
    if (result != QXA_ERR_OK) {
        TG_smlFreeProtoElement(record);
        TG_smlUnlockReadBuffer(info->id, 0);
        return result;
    }
    // This test must come before dispatch: at the end of the message the element id is
    // SML_PE_UNDEF, which dispatch would reject as unknown.
    if (!info->decoder->finished) return dispatch(info, elementId, record);

    // Copied out first because TG_xltDecTerminate frees the decoder that holds it.
    const uint8_t final = info->decoder->final;
    TG_xltDecTerminate(info->decoder);
    // A null decoder marks the message as complete. It ends the loop in TG_smlProcessData and
    // makes the next call begin with a new header.
    info->decoder = nullptr;
    if (info->callbacks->endMessageFunc == nullptr) return SML_ERR_NO_CALLBACK;
    return info->callbacks->endMessageFunc(info->id, info->userData, final);
}

}  // namespace

extern "C" {

// Drives one message. For a body of Add, an empty Final and the closing tags, the whole-message
// mode makes three passes in one call. In another mode the first call handles the header and the
// Add, the second handles Final and the third reports the end of the message.
uint16_t TG_smlProcessData(SmlInstanceId id, uint32_t mode) {
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr) return SML_ERR_NO_INSTANCE;
    if (info->callbacks == nullptr || info->options == nullptr) return SML_ERR_NO_CALLBACK;

    // A decoder kept from an earlier call means a message is in progress and its header has been
    // read already.
    if (info->decoder == nullptr) {
        uint16_t result = processHeader(info);
        if (result != QXA_ERR_OK) return result;
    }
    uint16_t result = QXA_ERR_OK;
    // The body runs at least once, so a call that has just read the header also handles the first
    // element. An error returned by an application callback stops the loop in the same way as a
    // decoding error.
    do {
        result = processNextElement(info);
    } while (result == QXA_ERR_OK && info->decoder != nullptr && mode == kProcessWholeMessage);
    if (result != QXA_ERR_OK) {
        // A message whose body failed anywhere is abandoned whole; the next call starts anew.
        abandonMessage(info);
    }
    return result;
}

uint16_t TG_xltDecCreate(SmlDecoder **decoder, int32_t stackSize) {
    *decoder = nullptr;
    // Zeroed memory is relied on here: the scanner is null until one is attached, and the finished
    // and final flags start cleared.
    SmlDecoder *d = allocZeroed<SmlDecoder>();
    if (d == nullptr) return QXA_ERR_NO_MEMORY;
    // The stack holds the tags that are open. Until it exists the decoder owns nothing else, so a
    // plain free is enough on failure.
    uint16_t result = TG_xltUtilCreateStack(&d->tagStack, stackSize);
    if (result != QXA_ERR_OK) {
        TG_smlLibFree(d);
        return result;
    }
    *decoder = d;
    return QXA_ERR_OK;
}

// Sets up the scanner for the encoding, checks that the document opens with SyncML and reads the
// header. The caller's position and decoder are set only on success; on failure the decoder is
// freed here and the position stays where it was.
uint16_t TG_xltDecInit(uint32_t encoding, const uint8_t *end, const uint8_t **position,
                       SmlDecoder **decoder, SmlSyncHdr **header) {
    *decoder = nullptr;
    // The header slot has to exist and be empty, since a record already in it would be
    // overwritten.
    if (header == nullptr || *header != nullptr) return QXA_ERR_BUSY;
    SmlDecoder *d = nullptr;
    uint16_t result = TG_xltDecCreate(&d, 10);
    if (result != QXA_ERR_OK) return result;

    // The scanner set-up moves this local copy. The caller's position is written at the very end,
    // from where the scanner then stands.
    const uint8_t *pos = *position;
    if (encoding == SML_WBXML) {
        result = TG_xltDecWbxmlInit(end, &pos, &d->scanner);
        // The charset is taken over from the WBXML scanner. For XML the field keeps its zero.
        if (result == QXA_ERR_OK)
            d->charset = reinterpret_cast<SmlWbxmlScanner *>(d->scanner)->charset;
    } else if (encoding == SML_XML) {
        result = TG_xltDecXmlInit(end, &pos, &d->scanner, SML_EXT_SYNCML);
    } else {
        result = SML_ERR_UNKNOWN_ENCODING;
    }
    if (result == QXA_ERR_OK) result = TG_nextToken(d);
    // TG_nextToken has pushed SyncML on the tag stack, where it stays until the end of the
    // message. TG_xltDecNext relies on that to see whether the body has been opened. An empty
    // SyncML tag is refused too.
    if (result == QXA_ERR_OK && (cur(d)->kind != TOK_TAG_START || cur(d)->tag != TN_SYNCML)) {
        result = SML_ERR_XLT_MISSING_CONT;
    }
    // Moves on to the element after SyncML, because TG_buildSyncHdr expects its own tag as the
    // current token.
    if (result == QXA_ERR_OK) result = TG_nextToken(d);
    if (result == QXA_ERR_OK) {
        // Whatever element comes is read by the SyncHdr grammar.
        void *built = nullptr;
        result = TG_buildSyncHdr(d, &built);
        *header = static_cast<SmlSyncHdr *>(built);
    }
    if (result != QXA_ERR_OK) {
        TG_xltDecTerminate(d);
        return result;
    }
    *position = d->scanner->currentPosition(d->scanner);
    *decoder = d;
    return QXA_ERR_OK;
}

// Reads one step of the body: a whole command, the opening part of a Sync, Atomic or Sequence, the
// end of one of these, Final, or the closing tags of the message. The outputs are cleared first.
// The position moves only on success.
uint16_t TG_xltDecNext(SmlDecoder *d, const uint8_t *end, const uint8_t **position,
                       SmlProtoElementId *elementId, void **element) {
    *elementId = SML_PE_UNDEF;
    *element = nullptr;
    if (d == nullptr || d->scanner == nullptr) return QXA_ERR_BUSY;
    // The buffer was unlocked since the last call, so the scanner is given the current start and
    // end before it reads again.
    uint16_t result = d->scanner->resetBuffer(d->scanner, *position, end);
    if (result != QXA_ERR_OK) return result;

    SmlTagId top = TN_UNDEF;
    result = d->tagStack->top(d->tagStack, &top);
    if (result != QXA_ERR_OK) return result;
    // SyncML on top of the stack means that SyncBody is not open yet, which is so just for the
    // first element after the header. Later the top is SyncBody or an open group, and this step is
    // skipped.
    if (top == TN_SYNCML) {
        result = TG_nextToken(d);
        if (result != QXA_ERR_OK) return result;
        if (cur(d)->kind != TOK_TAG_START || cur(d)->tag != TN_SYNCBODY) {
            return SML_ERR_UNKNOWN_ELEMENT;
        }
    }
    result = TG_nextToken(d);
    if (result != QXA_ERR_OK) return result;
    const SmlToken *t = cur(d);

    // Accepts both spellings. An empty Final gives one element; a Final written with an end tag
    // gives two, one for each tag, which does no harm because the flag is merely set again and
    // dispatch ignores the element.
    if (t->tag == TN_FINAL && t->kind != TOK_CONT) {
        *elementId = SML_PE_FINAL;
        d->final = 1;
    } else if (t->kind == TOK_TAG_END) {
        // TG_nextToken has already checked that this end tag closes the innermost open element.
        // What is left is to tell which group has ended.
        switch (t->tag) {
            case TN_ATOMIC:
                *elementId = SML_PE_ATOMIC_END;
                break;
            case TN_SEQUENCE:
                *elementId = SML_PE_SEQUENCE_END;
                break;
            case TN_SYNC:
                *elementId = SML_PE_SYNC_END;
                break;
            case TN_SYNCBODY:
                // After the body only the end of SyncML may follow. It is read in the same step,
                // so finished is set when the tag stack has closed the whole document.
                result = TG_nextToken(d);
                if (result != QXA_ERR_OK) return result;
                if (cur(d)->kind != TOK_TAG_END || cur(d)->tag != TN_SYNCML) {
                    return SML_ERR_XLT_MISSING_CONT;
                }
                *elementId = SML_PE_UNDEF;
                d->finished = 1;
                break;
            default:
                return SML_ERR_UNKNOWN_ELEMENT;
        }
    } else if (t->kind == TOK_TAG_START || t->kind == TOK_TAG_EMPTY) {
        // The constant table itself: a per-command copy would cost an allocation for nothing.
        const SmlPETableRow *row = kPETable;
        while (row->tag != TN_UNDEF && row->tag != t->tag) row++;
        // A command without a row is not skipped: the error abandons the message.
        if (row->tag == TN_UNDEF) return SML_ERR_UNKNOWN_ELEMENT;
        // The token belongs to the scanner and changes as the builder reads on, so the tag is
        // saved for the choice made after the build.
        const SmlTagId tag = t->tag;
        *elementId = row->elementId;
        result = row->build(d, element);
        if (result != QXA_ERR_OK) return result;
        // Reads the element id through the record pointer without knowing the record's type. This
        // requires the id to be the first member of the record of each builder in the table.
        SmlProtoElementId *type = static_cast<SmlProtoElementId *>(*element);
        // The record is null for an empty Sync. Add, Copy, Delete and Replace share one builder
        // that writes SML_PE_GENERIC, so the exact id is filled in here: a Delete becomes
        // SML_PE_DELETE, and Replace is what remains when the other three do not match. A further
        // row using that builder needs its own branch.
        if (type != nullptr && *type == SML_PE_GENERIC) {
            *type = tag == TN_ADD      ? SML_PE_ADD
                    : tag == TN_COPY   ? SML_PE_COPY
                    : tag == TN_DELETE ? SML_PE_DELETE
                                       : SML_PE_REPLACE;
        }
    } else {
        // Content between commands ends up here.
        return SML_ERR_UNKNOWN_ELEMENT;
    }
    *position = d->scanner->currentPosition(d->scanner);
    return QXA_ERR_OK;
}

// Frees the decoder with its scanner and tag stack and accepts null. The caller's pointer is not
// cleared, so whoever stored it must do that.
uint16_t TG_xltDecTerminate(SmlDecoder *d) {
    if (d == nullptr) return QXA_ERR_OK;
    // The scanner is missing when TG_xltDecInit gives up on an unknown encoding.
    if (d->scanner != nullptr) d->scanner->release(d->scanner);
    if (d->tagStack != nullptr) d->tagStack->release(d->tagStack);
    TG_smlLibFree(d);
    return QXA_ERR_OK;
}

// Frees the decoder just as TG_xltDecTerminate does. Nothing is left to reuse, and the pointer is
// invalid afterwards.
uint16_t TG_xltDecReset(SmlDecoder *d) { return TG_xltDecTerminate(d); }

// Reads the next token and keeps the tag stack in step with it: a start tag is pushed, an end tag
// is popped and compared, and empty tags and content leave the stack alone. Builders read through
// this function so that wrong nesting is caught in one place.
uint16_t TG_nextToken(SmlDecoder *d) {
    uint16_t result = d->scanner->scanToken(d->scanner);
    if (result != QXA_ERR_OK) return result;
    const SmlToken *t = cur(d);
    if (t->kind == TOK_TAG_START) {
        // Every builder recursion passes through a start tag: bounding the open elements bounds
        // the recursion, whatever the server nests.
        if (d->tagStack->topIndex + 1 >= SML_DEC_MAX_OPEN_ELEMENTS) return SML_ERR_XLT_MISSING_CONT;
        if (TG_xltUtilStackPushFast(d->tagStack, t->tag) != QXA_ERR_OK) return QXA_ERR_FAILURE;
    } else if (t->kind == TOK_TAG_END) {
        SmlTagId open = TN_UNDEF;
        if (TG_xltUtilStackPopFast(d->tagStack, &open) != QXA_ERR_OK) return QXA_ERR_FAILURE;
        // For A, B and then the end of A, the pop returns B, which is not the tag just read, and
        // the document is refused.
        if (open != t->tag) return SML_ERR_XLT_MISSING_CONT;
    }
    return QXA_ERR_OK;
}

// Gives the current token back so that the next TG_nextToken reads it again, and undoes the push
// of a start tag. An end tag is not pushed again here; TG_buildSync does that itself when it hands
// one back.
uint16_t TG_discardToken(SmlDecoder *d) {
    // Saved before rewinding, since the rewind may change the current token.
    const SmlTokenKind kind = cur(d)->kind;
    uint16_t result = d->scanner->rewindToken(d->scanner);
    if (result != QXA_ERR_OK) return result;
    if (kind == TOK_TAG_START) {
        SmlTagId open = TN_UNDEF;
        if (d->tagStack->pop(d->tagStack, &open) != QXA_ERR_OK) return QXA_ERR_FAILURE;
    }
    return QXA_ERR_OK;
}

// The caller owns the copy and must free it; it is null when memory runs out. The copy includes
// the TN_UNDEF row that ends a search.
SmlPETable TG_getPETable(void) {
    SmlPETable copy = static_cast<SmlPETable>(TG_smlLibMalloc(sizeof kPETable));
    if (copy != nullptr) TG_smlLibMemcpy(copy, kPETable, sizeof kPETable);
    return copy;
}

// Adds an empty, zeroed node at the end, so the list keeps document order. Walking with a pointer
// to the link makes the empty list need no special case. Each append walks the whole list. On null
// the list is unchanged.
SmlItemList *TG_xltDecAppendNode(SmlItemList **list) {
    SmlItemList *node = allocZeroed<SmlItemList>();
    if (node == nullptr) return nullptr;
    SmlItemList **tail = list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return node;
}

// Sets the bit once the element has been read without error. An empty tag needs no further token.
// Since the bit is merged with OR, a repeated flag is accepted, unlike a repeated single-valued
// child.
uint16_t TG_xltDecReadFlag(SmlDecoder *d, uint32_t *flags, uint32_t bit) {
    if (cur(d)->kind == TOK_TAG_START) {
        // A flag written with an end tag: content inside it is dropped.
        for (;;) {
            uint16_t result = TG_nextToken(d);
            if (result != QXA_ERR_OK) return result;
            // The loop stops with the flag's own end tag as the current token, the place where the
            // other child readers stop too.
            if (cur(d)->kind == TOK_TAG_END) break;
            // Anything other than content, such as a nested element, is refused.
            if (cur(d)->kind != TOK_CONT) return SML_ERR_XLT_MISSING_CONT;
        }
    }
    *flags |= bit;
    return QXA_ERR_OK;
}

// ---- Builders ---------------------------------------------------------------------------------

uint16_t TG_buildSyncHdr(SmlDecoder *d, void **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    SmlSyncHdr *hdr = allocZeroed<SmlSyncHdr>();
    if (hdr == nullptr) return QXA_ERR_NO_MEMORY;
    hdr->elementType = SML_PE_HEADER;
    // An empty tag has no children to read, so it yields a record whose fields are null, and the
    // required-child check further down does not apply.
    if (isEmptyElement(d)) return finish<SmlSyncHdr>(QXA_ERR_OK, hdr, target, TG_smlFreeSyncHdr);
    // The callback runs with the child's tag as the current token and must read the child up to
    // its end. The builders called here refuse a field that is already set, which is how a
    // repeated child is caught.
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_VERDTD:
                return TG_buildPCData(d, &hdr->verDTD);
            case TN_VERPROTO:
                return TG_buildPCData(d, &hdr->verProto);
            case TN_SESSIONID:
                return TG_buildPCData(d, &hdr->sessionID);
            case TN_MSGID:
                return TG_buildPCData(d, &hdr->msgID);
            case TN_NORESP:
                return TG_xltDecReadFlag(d, &hdr->flags, SmlNoResp_f);
            case TN_TARGET:
                return TG_buildTargetOrSource(d, &hdr->target);
            case TN_SOURCE:
                return TG_buildTargetOrSource(d, &hdr->source);
            case TN_RESPURI:
                return TG_buildPCData(d, &hdr->respURI);
            case TN_CRED:
                return TG_buildCred(d, &hdr->cred);
            case TN_META:
                return TG_buildPCData(d, &hdr->meta);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    // An empty Target or Source leaves its field null and therefore counts as missing. An empty
    // text child such as SessionID gets an empty record and counts as present.
    if (result == QXA_ERR_OK &&
        (hdr->verDTD == nullptr || hdr->verProto == nullptr || hdr->sessionID == nullptr ||
         hdr->msgID == nullptr || hdr->target == nullptr || hdr->source == nullptr)) {
        result = SML_ERR_XLT_MISSING_CONT;
    }
    return finish<SmlSyncHdr>(result, hdr, target, TG_smlFreeSyncHdr);
}

// Reads just the opening part of a Sync, up to its first nested command. The nested commands and
// the end tag are left for later TG_xltDecNext calls, so Sync stays on the tag stack and the loop
// is written out here instead of using forEachChild.
uint16_t TG_buildSync(SmlDecoder *d, void **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    // An empty Sync succeeds without a record, so TG_xltDecNext passes on a null element.
    if (isEmptyElement(d)) return QXA_ERR_OK;
    SmlSync *sync = allocZeroed<SmlSync>();
    if (sync == nullptr) return QXA_ERR_NO_MEMORY;
    sync->elementType = SML_PE_SYNC_START;
    bool nested = false;
    uint16_t result = QXA_ERR_OK;
    while (result == QXA_ERR_OK && !nested) {
        result = TG_nextToken(d);
        if (result != QXA_ERR_OK) break;
        const SmlToken *t = cur(d);
        // The children consume their own end tags, so an end tag seen here is that of the Sync.
        // TG_nextToken has popped it, and it must be pushed again before the next read or that
        // read would find the wrong tag open.
        if (t->kind == TOK_TAG_END) {
            // No nested command: hand the end tag back so that the next element reads it as the
            // end of the Sync.
            if (d->tagStack->push(d->tagStack, TN_SYNC) != QXA_ERR_OK) {
                result = QXA_ERR_FAILURE;
            } else {
                result = d->scanner->rewindToken(d->scanner);
            }
            break;
        }
        if (t->kind == TOK_CONT) {
            result = SML_ERR_XLT_MISSING_CONT;
            break;
        }
        switch (t->tag) {
            case TN_CMDID:
                result = TG_buildPCData(d, &sync->cmdID);
                break;
            case TN_NORESP:
                result = TG_xltDecReadFlag(d, &sync->flags, SmlNoResp_f);
                break;
            case TN_CRED:
                result = TG_buildCred(d, &sync->cred);
                break;
            case TN_TARGET:
                result = TG_buildTargetOrSource(d, &sync->target);
                break;
            case TN_SOURCE:
                result = TG_buildTargetOrSource(d, &sync->source);
                break;
            case TN_META:
                result = TG_buildPCData(d, &sync->meta);
                break;
            case TN_NUMBEROFCHANGES:
                result = TG_buildPCData(d, &sync->noc);
                break;
            case TN_ADD:
            case TN_ATOMIC:
            case TN_COPY:
            case TN_DELETE:
            case TN_REPLACE:
            case TN_SEQUENCE:
                // The first command ends the opening part. Its start tag is handed back and taken
                // off the stack, so that TG_xltDecNext reads it afresh and finds its builder. A
                // field of the Sync that comes after a command is no longer read here and is
                // rejected there as an unknown element.
                nested = true;
                result = TG_discardToken(d);
                break;
            default:
                result = SML_ERR_XLT_MISSING_CONT;
        }
    }
    return finish<SmlSync>(result, sync, target, TG_smlFreeSync);
}

// Serves Atomic and Sequence alike, and the record says only SML_PE_CMD_GROUP; the row in kPETable
// tells which callback gets it. As in TG_buildSync the opening part ends at the first nested
// command, but here at least one command is needed.
uint16_t TG_buildAtomOrSeq(SmlDecoder *d, void **target) {
    SmlAtomic *group = nullptr;
    if (uint16_t started = startCommand(d, target, SML_PE_CMD_GROUP, &group);
        started != QXA_ERR_OK) {
        return started;
    }
    bool nested = false;
    uint16_t result = QXA_ERR_OK;
    while (result == QXA_ERR_OK && !nested) {
        result = TG_nextToken(d);
        if (result != QXA_ERR_OK) break;
        const SmlToken *t = cur(d);
        if (t->kind == TOK_TAG_END || t->kind == TOK_CONT) {
            result = SML_ERR_XLT_MISSING_CONT;  // ends before any nested command
            break;
        }
        switch (t->tag) {
            case TN_CMDID:
                result = TG_buildPCData(d, &group->cmdID);
                break;
            case TN_NORESP:
                result = TG_xltDecReadFlag(d, &group->flags, SmlNoResp_f);
                break;
            case TN_META:
                result = TG_buildPCData(d, &group->meta);
                break;
            case TN_ADD:
            case TN_ALERT:
            case TN_ATOMIC:
            case TN_COPY:
            case TN_DELETE:
            case TN_EXEC:
            case TN_GET:
            case TN_MAP:
            case TN_REPLACE:
            case TN_SYNC:
                // Only the first nested command is matched against this list. It is handed back
                // unread, and the ones after it go straight through TG_xltDecNext.
                nested = true;
                result = TG_discardToken(d);
                break;
            default:
                result = SML_ERR_XLT_MISSING_CONT;
        }
    }
    // The CmdID has to come before the first nested command, because reading stops there.
    if (result == QXA_ERR_OK && group->cmdID == nullptr) result = SML_ERR_XLT_MISSING_CONT;
    return finish<SmlAtomic>(result, group, target, TG_smlFreeAtomic);
}

// Takes exactly one Item: a second one finds the field set and is refused by TG_buildItem, and a
// missing one is refused after the loop.
uint16_t TG_buildExec(SmlDecoder *d, void **target) {
    SmlExec *exec = nullptr;
    if (uint16_t started = startCommand(d, target, SML_PE_EXEC, &exec); started != QXA_ERR_OK) {
        return started;
    }
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_CMDID:
                return TG_buildPCData(d, &exec->cmdID);
            case TN_NORESP:
                return TG_xltDecReadFlag(d, &exec->flags, SmlNoResp_f);
            case TN_CRED:
                return TG_buildCred(d, &exec->cred);
            case TN_META:
                return TG_buildPCData(d, &exec->meta);
            case TN_ITEM:
                return TG_buildItem(d, &exec->item);
            case TN_CORRELATOR:
                return TG_buildPCData(d, &exec->correlator);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    if (result == QXA_ERR_OK && (exec->cmdID == nullptr || exec->item == nullptr)) {
        result = SML_ERR_XLT_MISSING_CONT;
    }
    return finish<SmlExec>(result, exec, target, TG_smlFreeExec);
}

// Shared by Add, Copy, Delete and Replace. It does not look at which of them it is reading, so
// Archive and SftDel are accepted for each, and TG_xltDecNext replaces SML_PE_GENERIC afterwards.
uint16_t TG_buildGenericCmd(SmlDecoder *d, void **target) {
    SmlGenericCmd *cmd = nullptr;
    if (uint16_t started = startCommand(d, target, SML_PE_GENERIC, &cmd); started != QXA_ERR_OK) {
        return started;
    }
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_CMDID:
                return TG_buildPCData(d, &cmd->cmdID);
            case TN_NORESP:
                return TG_xltDecReadFlag(d, &cmd->flags, SmlNoResp_f);
            case TN_ARCHIVE:
                return TG_xltDecReadFlag(d, &cmd->flags, SmlArchive_f);
            case TN_SFTDEL:
                return TG_xltDecReadFlag(d, &cmd->flags, SmlSftDel_f);
            case TN_CRED:
                return TG_buildCred(d, &cmd->cred);
            case TN_META:
                return TG_buildPCData(d, &cmd->meta);
            case TN_ITEM:
                return appendItem(d, &cmd->itemList);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    // At least one Item is needed; the list is null only when none was appended, since a failed
    // Item ends the loop with an error.
    if (result == QXA_ERR_OK && (cmd->cmdID == nullptr || cmd->itemList == nullptr)) {
        result = SML_ERR_XLT_MISSING_CONT;
    }
    return finish<SmlGenericCmd>(result, cmd, target, TG_smlFreeGeneric);
}

// Requires just the CmdID. Data and Item may be missing, so the alert callback must expect null
// data and an empty list.
uint16_t TG_buildAlert(SmlDecoder *d, void **target) {
    SmlAlert *alert = nullptr;
    if (uint16_t started = startCommand(d, target, SML_PE_ALERT, &alert); started != QXA_ERR_OK) {
        return started;
    }
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_CMDID:
                return TG_buildPCData(d, &alert->cmdID);
            case TN_NORESP:
                return TG_xltDecReadFlag(d, &alert->flags, SmlNoResp_f);
            case TN_CRED:
                return TG_buildCred(d, &alert->cred);
            case TN_DATA:
                return TG_buildPCData(d, &alert->data);
            case TN_ITEM:
                return appendItem(d, &alert->itemList);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    if (result == QXA_ERR_OK && alert->cmdID == nullptr) result = SML_ERR_XLT_MISSING_CONT;
    return finish<SmlAlert>(result, alert, target, TG_smlFreeAlert);
}

// Unlike most commands this one has no NoResp child, so that tag is refused here.
uint16_t TG_buildMap(SmlDecoder *d, void **target) {
    SmlMap *map = nullptr;
    if (uint16_t started = startCommand(d, target, SML_PE_MAP, &map); started != QXA_ERR_OK) {
        return started;
    }
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_CMDID:
                return TG_buildPCData(d, &map->cmdID);
            case TN_TARGET:
                return TG_buildTargetOrSource(d, &map->target);
            case TN_SOURCE:
                return TG_buildTargetOrSource(d, &map->source);
            case TN_CRED:
                return TG_buildCred(d, &map->cred);
            case TN_META:
                return TG_buildPCData(d, &map->meta);
            case TN_MAPITEM:
                return appendBuilt<SmlMapItem>(d, &map->mapItemList, TG_buildMapItem,
                                               TG_smlFreeMapItemPtr);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    // An empty Target or Source leaves its field null and fails this check, as a missing one does.
    if (result == QXA_ERR_OK && (map->cmdID == nullptr || map->target == nullptr ||
                                 map->source == nullptr || map->mapItemList == nullptr)) {
        result = SML_ERR_XLT_MISSING_CONT;
    }
    return finish<SmlMap>(result, map, target, TG_smlFreeMap);
}

uint16_t TG_buildSearch(SmlDecoder *d, void **target) {
    SmlSearch *search = nullptr;
    if (uint16_t started = startCommand(d, target, SML_PE_SEARCH, &search); started != QXA_ERR_OK) {
        return started;
    }
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_CMDID:
                return TG_buildPCData(d, &search->cmdID);
            case TN_NORESP:
                return TG_xltDecReadFlag(d, &search->flags, SmlNoResp_f);
            case TN_NORESULTS:
                return TG_xltDecReadFlag(d, &search->flags, SmlNoResults_f);
            case TN_CRED:
                return TG_buildCred(d, &search->cred);
            case TN_TARGET:
                return TG_buildTargetOrSource(d, &search->target);
            // Source may repeat and goes to a list, while Target is a single field.
            case TN_SOURCE:
                return appendBuilt<SmlSourceTarget>(d, &search->sourceList, TG_buildTargetOrSource,
                                                    TG_smlFreeSourceTargetPtr);
            case TN_LANG:
                return TG_buildPCData(d, &search->lang);
            case TN_META:
                return TG_buildPCData(d, &search->meta);
            case TN_DATA:
                return TG_buildPCData(d, &search->data);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    // Target, Lang, Cred and the two flags are optional, so the search callback must allow for a
    // null target.
    if (result == QXA_ERR_OK && (search->cmdID == nullptr || search->data == nullptr ||
                                 search->meta == nullptr || search->sourceList == nullptr)) {
        result = SML_ERR_XLT_MISSING_CONT;
    }
    return finish<SmlSearch>(result, search, target, TG_smlFreeSearch);
}

// Serves Put and Get. The record keeps SML_PE_PUT_GET as its id and does not say which of the two
// it was; that follows from the callback it reaches.
uint16_t TG_buildPutOrGet(SmlDecoder *d, void **target) {
    SmlGetPut *cmd = nullptr;
    if (uint16_t started = startCommand(d, target, SML_PE_PUT_GET, &cmd); started != QXA_ERR_OK) {
        return started;
    }
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_CMDID:
                return TG_buildPCData(d, &cmd->cmdID);
            case TN_NORESP:
                return TG_xltDecReadFlag(d, &cmd->flags, SmlNoResp_f);
            case TN_LANG:
                return TG_buildPCData(d, &cmd->lang);
            case TN_CRED:
                return TG_buildCred(d, &cmd->cred);
            case TN_META:
                return TG_buildPCData(d, &cmd->meta);
            case TN_ITEM:
                return appendItem(d, &cmd->itemList);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    if (result == QXA_ERR_OK && (cmd->cmdID == nullptr || cmd->itemList == nullptr)) {
        result = SML_ERR_XLT_MISSING_CONT;
    }
    return finish<SmlGetPut>(result, cmd, target, TG_smlFreeGetPut);
}

uint16_t TG_buildResults(SmlDecoder *d, void **target) {
    SmlResults *results = nullptr;
    if (uint16_t started = startCommand(d, target, SML_PE_RESULTS, &results);
        started != QXA_ERR_OK) {
        return started;
    }
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_CMDID:
                return TG_buildPCData(d, &results->cmdID);
            case TN_MSGREF:
                return TG_buildPCData(d, &results->msgRef);
            case TN_CMDREF:
                return TG_buildPCData(d, &results->cmdRef);
            case TN_META:
                return TG_buildPCData(d, &results->meta);
            case TN_TARGETREF:
                return TG_buildPCData(d, &results->targetRef);
            case TN_SOURCEREF:
                return TG_buildPCData(d, &results->sourceRef);
            case TN_ITEM:
                return appendItem(d, &results->itemList);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    // MsgRef is not required although CmdRef is, so the reader of the record must allow for a null
    // msgRef.
    if (result == QXA_ERR_OK &&
        (results->cmdID == nullptr || results->cmdRef == nullptr || results->itemList == nullptr)) {
        result = SML_ERR_XLT_MISSING_CONT;
    }
    return finish<SmlResults>(result, results, target, TG_smlFreeResults);
}

uint16_t TG_buildStatus(SmlDecoder *d, void **target) {
    SmlStatus *status = nullptr;
    if (uint16_t started = startCommand(d, target, SML_PE_STATUS, &status); started != QXA_ERR_OK) {
        return started;
    }
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_CMDID:
                return TG_buildPCData(d, &status->cmdID);
            case TN_MSGREF:
                return TG_buildPCData(d, &status->msgRef);
            case TN_CMDREF:
                return TG_buildPCData(d, &status->cmdRef);
            case TN_CMD:
                return TG_buildPCData(d, &status->cmd);
            case TN_TARGETREF:
                // TargetRef and SourceRef may repeat in a Status and are collected in lists. In
                // Results the same tags are single fields.
                return TG_buildPCDataList(d, &status->targetRefList);
            case TN_SOURCEREF:
                return TG_buildPCDataList(d, &status->sourceRefList);
            case TN_CRED:
                return TG_buildCred(d, &status->cred);
            case TN_CHAL:
                return TG_buildChal(d, &status->chal);
            case TN_DATA:
                return TG_buildPCData(d, &status->data);
            case TN_ITEM:
                return appendItem(d, &status->itemList);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    // Only the CmdID, the Cmd and the Data are insisted on. MsgRef and CmdRef can be null in a
    // record that reaches the callback.
    if (result == QXA_ERR_OK &&
        (status->cmdID == nullptr || status->cmd == nullptr || status->data == nullptr)) {
        result = SML_ERR_XLT_MISSING_CONT;
    }
    return finish<SmlStatus>(result, status, target, TG_smlFreeStatus);
}

uint16_t TG_buildItem(SmlDecoder *d, SmlItem **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    SmlItem *item = allocZeroed<SmlItem>();
    if (item == nullptr) return QXA_ERR_NO_MEMORY;
    // An empty Item is valid and gives a record without fields, which still counts as an Item for
    // the commands that need one.
    if (isEmptyElement(d)) return finish<SmlItem>(QXA_ERR_OK, item, target, TG_smlFreeItemPtr);
    // Holds for this Item alone and is set by Meta. Data that comes before Meta is therefore kept
    // as it was read.
    bool tndsXml = false;
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_TARGET:
                return TG_buildTargetOrSource(d, &item->target);
            case TN_SOURCE:
                return TG_buildTargetOrSource(d, &item->source);
            case TN_META: {
                uint16_t r = TG_buildPCData(d, &item->meta);
                if (r != QXA_ERR_OK) return r;
                // A management tree sent as XML text is recognised by the Meta that precedes
                // its Data.
                const SmlPcdata *meta = item->meta;
                // Only a Meta that was decoded as a sub-document holds an SmlMetInf. The extension
                // has to be checked before the cast, because otherwise the content is plain bytes
                // or a different structure.
                if (meta->contentType == SML_PCDATA_EXTENSION &&
                    meta->extension == SML_EXT_METINF && meta->content != nullptr) {
                    const SmlMetInf *metInf = static_cast<const SmlMetInf *>(meta->content);
                    if (pcdataEquals(metInf->type, kTndsXmlType)) {
                        // With the tree type given, a format that is missing or not exactly "xml"
                        // fails the whole Item.
                        if (!pcdataEquals(metInf->format, "xml")) return QXA_ERR_TOOLKIT;
                        tndsXml = true;
                    }
                }
                return QXA_ERR_OK;
            }
            case TN_DATA: {
                uint16_t r = TG_buildPCData(d, &item->data);
                // The conversion works on the record that is already in the Item. If it fails, the
                // Data is released together with the Item.
                if (r == QXA_ERR_OK && tndsXml)
                    r = TG_changePCDataTNDS(d, item->data, TNDS_FROM_XML_TEXT);
                return r;
            }
            case TN_MOREDATA:
                return TG_xltDecReadFlag(d, &item->flags, SmlMoreData_f);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    return finish<SmlItem>(result, item, target, TG_smlFreeItemPtr);
}

// Needs both Target and Source, so unlike an empty Item an empty MapItem is refused.
uint16_t TG_buildMapItem(SmlDecoder *d, SmlMapItem **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    if (isEmptyElement(d)) return SML_ERR_XLT_MISSING_CONT;
    SmlMapItem *mapItem = allocZeroed<SmlMapItem>();
    if (mapItem == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_TARGET:
                return TG_buildTargetOrSource(d, &mapItem->target);
            case TN_SOURCE:
                return TG_buildTargetOrSource(d, &mapItem->source);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    if (result == QXA_ERR_OK && (mapItem->target == nullptr || mapItem->source == nullptr)) {
        result = SML_ERR_XLT_MISSING_CONT;
    }
    return finish<SmlMapItem>(result, mapItem, target, TG_smlFreeMapItemPtr);
}

// For an element with content LocURI is required and LocName is optional. Callers that need the
// element check their field for null afterwards, which also covers the empty form.
uint16_t TG_buildTargetOrSource(SmlDecoder *d, SmlSourceTarget **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    if (isEmptyElement(d)) return QXA_ERR_OK;  // no record; the field stays empty
    SmlSourceTarget *st = allocZeroed<SmlSourceTarget>();
    if (st == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_LOCURI:
                return TG_buildPCData(d, &st->locURI);
            case TN_LOCNAME:
                return TG_buildPCData(d, &st->locName);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    if (result == QXA_ERR_OK && st->locURI == nullptr) result = SML_ERR_XLT_MISSING_CONT;
    return finish<SmlSourceTarget>(result, st, target, TG_smlFreeSourceTargetPtr);
}

// With content, a Chal must hold a Meta and nothing else. The empty form is accepted and has a
// null meta.
uint16_t TG_buildChal(SmlDecoder *d, SmlChal **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    SmlChal *chal = allocZeroed<SmlChal>();
    if (chal == nullptr) return QXA_ERR_NO_MEMORY;
    if (isEmptyElement(d)) return finish<SmlChal>(QXA_ERR_OK, chal, target, TG_smlFreeChalPtr);
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        return tag == TN_META ? TG_buildPCData(d, &chal->meta) : SML_ERR_XLT_MISSING_CONT;
    });
    if (result == QXA_ERR_OK && chal->meta == nullptr) result = SML_ERR_XLT_MISSING_CONT;
    return finish<SmlChal>(result, chal, target, TG_smlFreeChalPtr);
}

// With content, Data is required and Meta is optional. The empty form is accepted and leaves both
// null.
uint16_t TG_buildCred(SmlDecoder *d, SmlCred **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    SmlCred *cred = allocZeroed<SmlCred>();
    if (cred == nullptr) return QXA_ERR_NO_MEMORY;
    if (isEmptyElement(d)) return finish<SmlCred>(QXA_ERR_OK, cred, target, TG_smlFreeCredPtr);
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_META:
                return TG_buildPCData(d, &cred->meta);
            case TN_DATA:
                return TG_buildPCData(d, &cred->data);
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    if (result == QXA_ERR_OK && cred->data == nullptr) result = SML_ERR_XLT_MISSING_CONT;
    return finish<SmlCred>(result, cred, target, TG_smlFreeCredPtr);
}

// Reads the value of an element in one of three forms: nothing, one or more content pieces joined
// into one, or a sub-document decoded by its own builder. It finishes on an end tag. Text mixed
// with elements is refused.
uint16_t TG_buildPCData(SmlDecoder *d, SmlPcdata **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    if (isEmptyElement(d)) {
        *target = newEmptyPcdata();
        return *target != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
    }
    uint16_t result = TG_nextToken(d);
    if (result != QXA_ERR_OK) return result;

    SmlPcdata *pcdata = nullptr;
    while (cur(d)->kind == TOK_CONT) {
        SmlPcdata *piece = cur(d)->content;
        // Takes the content over from the token. Clearing the token's pointer leaves this function
        // as the one owner, so the scanner does not keep a pointer to memory that is freed or
        // moved on here.
        cur(d)->content = nullptr;
        if (piece == nullptr) return SML_ERR_XLT_INVAL_PCDATA;
        if (pcdata == nullptr) {
            pcdata = piece;
        } else if ((result = joinContent(pcdata, piece)) != QXA_ERR_OK) {
            TG_smlFreePcdata(pcdata);
            return result;
        }
        result = TG_nextToken(d);
        if (result != QXA_ERR_OK) {
            *target = pcdata;  // the caller releases the partial content with its record
            return result;
        }
    }

    const SmlToken *t = cur(d);
    // Requires that no content came first. An element after text skips this branch and fails the
    // end tag check below.
    if (pcdata == nullptr && (t->kind == TOK_TAG_START || t->kind == TOK_TAG_EMPTY)) {
        // A sub-document: its code page or namespace chooses the builder.
        const SmlExtId ext = t->ext;
        // The start tag is handed back because the sub-document's builder reads its own root
        // element.
        result = TG_discardToken(d);
        if (result != QXA_ERR_OK) return result;
        pcdata = allocZeroed<SmlPcdata>();
        if (pcdata == nullptr) return QXA_ERR_NO_MEMORY;
        pcdata->contentType = SML_PCDATA_EXTENSION;
        pcdata->extension = ext;
        switch (ext) {
            case SML_EXT_METINF_PAGE:
                result =
                    TG_buildMetInfMetInfCmd(d, reinterpret_cast<SmlMetInf **>(&pcdata->content));
                break;
            case SML_EXT_DEVINF_PAGE:
                result = TG_buildDevInfDevInfCmd(
                    d, reinterpret_cast<SmlDevInfDevInf **>(&pcdata->content));
                // The DevInf builder stops one token earlier than the other two, so the end tag of
                // the surrounding element is read here. The others must return with an end tag as
                // the current token, or the check below fails.
                if (result == QXA_ERR_OK) result = TG_nextToken(d);
                break;
            case SML_EXT_DMDDF:
                result = TG_buildTndsCmd(d, reinterpret_cast<TndsMgmtTree **>(&pcdata->content));
                // The size of the tree's top structure, not the number of bytes that were read.
                pcdata->length = sizeof(TndsMgmtTree);
                break;
            default:
                // Cleared so that the record does not carry an unknown extension when it is
                // released just below.
                pcdata->extension = 0;
                result = SML_ERR_BAD_EXTENSION;
        }
        if (result != QXA_ERR_OK) {
            TG_smlFreePcdata(pcdata);
            return result;
        }
    }
    // Covers text followed by an element as well as a sub-document followed by something other
    // than an end tag.
    if (cur(d)->kind != TOK_TAG_END) {
        TG_smlFreePcdata(pcdata);
        return SML_ERR_XLT_INVAL_PCDATA;
    }
    // A start tag directly followed by its end tag gives the same empty record as an empty tag.
    if (pcdata == nullptr) {
        pcdata = newEmptyPcdata();
        if (pcdata == nullptr) return QXA_ERR_NO_MEMORY;
    }
    *target = pcdata;
    return QXA_ERR_OK;
}

// Appends the node first and lets TG_buildPCData fill it. The new node's element is null, so
// repeated elements are accepted here. If reading fails, the node stays in the list and is
// released with the record that owns the list, whereas appendBuilt leaves no node behind.
uint16_t TG_buildPCDataList(SmlDecoder *d, SmlItemList **list) {
    SmlItemList *node = TG_xltDecAppendNode(list);
    if (node == nullptr) return QXA_ERR_NO_MEMORY;
    return TG_buildPCData(d, reinterpret_cast<SmlPcdata **>(&node->element));
}

}  // extern "C"
