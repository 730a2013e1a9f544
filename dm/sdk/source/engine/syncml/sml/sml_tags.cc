// Tag and code-page tables: the constant tables of the four extensions, their per-toolkit heap
// copies, and the look-ups between tag ids, names, WBXML tokens and namespaces. See sml_tags.h.
#include "dm/sdk/source/engine/syncml/sml/sml_tags.h"

#include <cstring>

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"

namespace {

// Each table pairs a tag id with its WBXML token and XML name, and ends with a TN_UNDEF row on
// which rowsOf and buildIndex stop. The look-ups answer from these constants through kIndex, while
// TG_getTagTable hands out heap copies that need a started toolkit. Rows may stand in any order,
// but where a token or name repeats within one table the earlier row answers for it.
constexpr SmlTagTableRow kSyncMLTags[] = {
    {TN_ADD, 0x05, "Add"},
    {TN_ALERT, 0x06, "Alert"},
    {TN_ARCHIVE, 0x07, "Archive"},
    {TN_ATOMIC, 0x08, "Atomic"},
    {TN_CHAL, 0x09, "Chal"},
    {TN_CMD, 0x0A, "Cmd"},
    {TN_CMDID, 0x0B, "CmdID"},
    {TN_CMDREF, 0x0C, "CmdRef"},
    {TN_COPY, 0x0D, "Copy"},
    {TN_CRED, 0x0E, "Cred"},
    {TN_DATA, 0x0F, "Data"},
    {TN_DELETE, 0x10, "Delete"},
    {TN_EXEC, 0x11, "Exec"},
    {TN_FINAL, 0x12, "Final"},
    {TN_GET, 0x13, "Get"},
    {TN_ITEM, 0x14, "Item"},
    {TN_LANG, 0x15, "Lang"},
    {TN_LOCNAME, 0x16, "LocName"},
    {TN_LOCURI, 0x17, "LocURI"},
    {TN_MAP, 0x18, "Map"},
    {TN_MAPITEM, 0x19, "MapItem"},
    {TN_META, 0x1A, "Meta"},
    {TN_MSGID, 0x1B, "MsgID"},
    {TN_MSGREF, 0x1C, "MsgRef"},
    {TN_NORESP, 0x1D, "NoResp"},
    {TN_NORESULTS, 0x1E, "NoResults"},
    {TN_PUT, 0x1F, "Put"},
    {TN_REPLACE, 0x20, "Replace"},
    {TN_RESPURI, 0x21, "RespURI"},
    {TN_RESULTS, 0x22, "Results"},
    {TN_SEARCH, 0x23, "Search"},
    {TN_SEQUENCE, 0x24, "Sequence"},
    {TN_SESSIONID, 0x25, "SessionID"},
    {TN_SFTDEL, 0x26, "SftDel"},
    {TN_SOURCE, 0x27, "Source"},
    {TN_SOURCEREF, 0x28, "SourceRef"},
    {TN_STATUS, 0x29, "Status"},
    {TN_SYNC, 0x2A, "Sync"},
    {TN_SYNCBODY, 0x2B, "SyncBody"},
    {TN_SYNCHDR, 0x2C, "SyncHdr"},
    {TN_SYNCML, 0x2D, "SyncML"},
    {TN_TARGET, 0x2E, "Target"},
    {TN_TARGETREF, 0x2F, "TargetRef"},
    {TN_VERDTD, 0x31, "VerDTD"},
    {TN_VERPROTO, 0x32, "VerProto"},
    {TN_NUMBEROFCHANGES, 0x33, "NumberOfChanges"},
    {TN_MOREDATA, 0x34, "MoreData"},
    {TN_CORRELATOR, 0x3C, "Correlator"},
    {TN_UNDEF, 0x00, nullptr},
};

// Some names here, such as Type, Size and SharedMem, also occur in other tables, so a name or
// token identifies a tag only together with its extension.
constexpr SmlTagTableRow kMetInfTags[] = {
    {TN_METINF_ANCHOR, 0x05, "Anchor"},
    {TN_METINF_EMI, 0x06, "EMI"},
    {TN_METINF_FORMAT, 0x07, "Format"},
    {TN_METINF_FREEID, 0x08, "FreeID"},
    {TN_METINF_FREEMEM, 0x09, "FreeMem"},
    {TN_METINF_LAST, 0x0A, "Last"},
    {TN_METINF_MARK, 0x0B, "Mark"},
    {TN_METINF_MAXMSGSIZE, 0x0C, "MaxMsgSize"},
    {TN_METINF_MEM, 0x0D, "Mem"},
    {TN_METINF_METINF, 0x0E, "MetInf"},
    {TN_METINF_NEXT, 0x0F, "Next"},
    {TN_METINF_NEXTNONCE, 0x10, "NextNonce"},
    {TN_METINF_SHAREDMEM, 0x11, "SharedMem"},
    {TN_METINF_SIZE, 0x12, "Size"},
    {TN_METINF_TYPE, 0x13, "Type"},
    {TN_METINF_VERSION, 0x14, "Version"},
    {TN_METINF_MAXOBJSIZE, 0x15, "MaxObjSize"},
    {TN_UNDEF, 0x00, nullptr},
};

constexpr SmlTagTableRow kDevInfTags[] = {
    {TN_DEVINF_CTCAP, 0x05, "CTCap"},
    {TN_DEVINF_CTTYPE, 0x06, "CTType"},
    {TN_DEVINF_DATASTORE, 0x07, "DataStore"},
    {TN_DEVINF_DATATYPE, 0x08, "DataType"},
    {TN_DEVINF_DEVID, 0x09, "DevID"},
    {TN_DEVINF_DEVINF, 0x0A, "DevInf"},
    {TN_DEVINF_DEVTYP, 0x0B, "DevTyp"},
    {TN_DEVINF_DISPLAYNAME, 0x0C, "DisplayName"},
    {TN_DEVINF_DSMEM, 0x0D, "DSMem"},
    {TN_DEVINF_EXT, 0x0E, "Ext"},
    {TN_DEVINF_FWV, 0x0F, "FwV"},
    {TN_DEVINF_HWV, 0x10, "HwV"},
    {TN_DEVINF_MAN, 0x11, "Man"},
    {TN_DEVINF_MAXGUIDSIZE, 0x12, "MaxGUIDSize"},
    {TN_DEVINF_MAXID, 0x13, "MaxID"},
    {TN_DEVINF_MAXMEM, 0x14, "MaxMem"},
    {TN_DEVINF_MOD, 0x15, "Mod"},
    {TN_DEVINF_OEM, 0x16, "OEM"},
    {TN_DEVINF_PARAMNAME, 0x17, "ParamName"},
    {TN_DEVINF_PROPNAME, 0x18, "PropName"},
    {TN_DEVINF_RX, 0x19, "Rx"},
    {TN_DEVINF_RXPREF, 0x1A, "Rx-Pref"},
    {TN_DEVINF_SHAREDMEM, 0x1B, "SharedMem"},
    {TN_DEVINF_SIZE, 0x1C, "Size"},
    {TN_DEVINF_SOURCEREF, 0x1D, "SourceRef"},
    {TN_DEVINF_SWV, 0x1E, "SwV"},
    {TN_DEVINF_SYNCCAP, 0x1F, "SyncCap"},
    {TN_DEVINF_SYNCTYPE, 0x20, "SyncType"},
    {TN_DEVINF_TX, 0x21, "Tx"},
    {TN_DEVINF_TXPREF, 0x22, "Tx-Pref"},
    {TN_DEVINF_VALENUM, 0x23, "ValEnum"},
    {TN_DEVINF_VERCT, 0x24, "VerCT"},
    {TN_DEVINF_VERDTD, 0x25, "VerDTD"},
    {TN_DEVINF_XNAM, 0x26, "XNam"},
    {TN_DEVINF_XVAL, 0x27, "XVal"},
    {TN_DEVINF_UTC, 0x28, "UTC"},
    {TN_DEVINF_NOFM, 0x29, "SupportNumberOfChanges"},
    {TN_DEVINF_LARGEOBJECT, 0x2A, "SupportLargeObjs"},
    {TN_DEVINF_PROPERTY, 0x2B, "Property"},
    {TN_UNDEF, 0x00, nullptr},
};

// Rows are not in token order, and two of them share token 0x2D: Permanent at row 23 and SyncML at
// row 29. Permanent must stay ahead, because the token index keeps the first row. Names are case
// sensitive here: Node and node are different tags.
constexpr SmlTagTableRow kDmDdfTags[] = {
    {TN_DMTND_AccessType, 0x05, "AccessType"},
    {TN_DMTND_Add, 0x07, "Add"},
    {TN_DMTND_CaseSense, 0x0C, "CaseSense"},
    {TN_DMTND_CIS, 0x0D, "CIS"},
    {TN_DMTND_Copy, 0x0E, "Copy"},
    {TN_DMTND_CS, 0x0F, "CS"},
    {TN_DMTND_DDFName, 0x11, "DDFName"},
    {TN_DMTND_DefaultValue, 0x12, "DefaultValue"},
    {TN_DMTND_Delete, 0x13, "Delete"},
    {TN_DMTND_Description, 0x14, "Description"},
    {TN_DMTND_DFFormat, 0x15, "DFFormat"},
    {TN_DMTND_DFProperties, 0x16, "DFProperties"},
    {TN_DMTND_DFTitle, 0x17, "DFTitle"},
    {TN_DMTND_DFType, 0x18, "DFType"},
    {TN_DMTND_Dynamic, 0x19, "Dynamic"},
    {TN_DMTND_Exec, 0x1A, "Exec"},
    {TN_DMTND_Get, 0x1D, "Get"},
    {TN_DMTND_MIME, 0x21, "MIME"},
    {TN_DMTND_Name, 0x23, "Name"},
    {TN_DMTND_Occurrence, 0x28, "Occurrence"},
    {TN_DMTND_One, 0x29, "One"},
    {TN_DMTND_OneOrMore, 0x2A, "OneOrMore"},
    {TN_DMTND_OneOrN, 0x2B, "OneOrN"},
    {TN_DMTND_Permanent, 0x2D, "Permanent"},
    {TN_DMTND_Replace, 0x2E, "Replace"},
    {TN_DMTND_Scope, 0x30, "Scope"},
    {TN_DMTND_ZeroOrMore, 0x3A, "ZeroOrMore"},
    {TN_DMTND_ZeroOrN, 0x3B, "ZeroOrN"},
    {TN_DMTND_ZeroOrOne, 0x3C, "ZeroOrOne"},
    {TN_DMTND_SyncML, 0x2D, "SyncML"},
    {TN_DMTND_MgmtTree, 0x20, "MgmtTree"},
    {TN_DMTND_Man, 0x1F, "Man"},
    {TN_DMTND_Mod, 0x22, "Mod"},
    {TN_DMTND_VerDTD, 0x37, "VerDTD"},
    {TN_DMTND_Node, 0x24, "Node"},
    {TN_DMTND_NodeName, 0x26, "NodeName"},
    {TN_DMTND_Title, 0x33, "Title"},
    {TN_DMTND_Path, 0x2C, "Path"},
    {TN_DMTND_Size, 0x31, "Size"},
    {TN_DMTND_Value, 0x36, "Value"},
    {TN_DMTND_RTProperties, 0x2F, "RTProperties"},
    {TN_DMTND_ACL, 0x06, "ACL"},
    {TN_DMTND_Format, 0x1C, "Format"},
    {TN_DMTND_TStamp, 0x34, "TStamp"},
    {TN_DMTND_Type, 0x35, "Type"},
    {TN_DMTND_VerNo, 0x38, "VerNo"},
    {TN_DMTND_chr, 0x0B, "chr"},
    {TN_DMTND_node, 0x25, "node"},
    {TN_DMTND_null, 0x27, "null"},
    {TN_DMTND_bin, 0x09, "bin"},
    {TN_DMTND_bool, 0x0A, "bool"},
    {TN_DMTND_b64, 0x08, "b64"},
    {TN_DMTND_int, 0x1E, "int"},
    {TN_DMTND_xml, 0x39, "xml"},
    {TN_DMTND_date, 0x10, "date"},
    {TN_DMTND_time, 0x32, "time"},
    {TN_DMTND_float, 0x1B, "float"},
    {TN_UNDEF, 0x00, nullptr},
};

// Scans stop at the SML_EXT_LAST row, so it must stay last. A new namespace goes before it, and
// also needs a tag table before its tags can be looked up.
const SmlDtdTableRow kDtdTable[] = {
    {"SYNCML:SYNCML1.2", SML_EXT_SYNCML},
    {"syncml:dmddf1.2", SML_EXT_DMDDF},
    {"syncml:metinf", SML_EXT_METINF_PAGE},
    {"syncml:devinf", SML_EXT_DEVINF_PAGE},
    {"", SML_EXT_LAST},
};

// Namespace names of SyncML by protocol version index; slot 0 is never chosen.
const char *const kSyncMLVersionedNames[4] = {"???", "SYNCML:SYNCML1.0", "SYNCML:SYNCML1.1",
                                              "SYNCML:SYNCML1.2"};

// Matching on this prefix alone lets every protocol version select the SyncML table, although
// kDtdTable lists just the 1.2 name.
constexpr const char kSyncMLPrefix[] = "SYNCML:SYNCML";
constexpr size_t kSyncMLPrefixLength = sizeof(kSyncMLPrefix) - 1;  // 13

// TG_getExtName's result for an extension it cannot name: -1 as its unsigned 16-bit result.
constexpr uint16_t kResultUnknownExtension = 0xFFFF;

// The two flags are the top bits of a tag byte, leaving 0x3F for the token itself. Tokens in the
// tables therefore have to stay below 0x40; the highest now is 0x3C.
constexpr uint8_t kWbxmlContentFlag = 0x40;
constexpr uint8_t kWbxmlAttributeFlag = 0x80;

// Extension values below this count are used directly as array indexes, so it doubles as the
// bounds check in the look-ups.
constexpr size_t kTableCount = 4;
// Must be the largest id in any of the tables, since it sizes the arrays indexed by id. A row with
// a larger id would make buildIndex write out of bounds, which stops the compilation.
constexpr SmlTagId kHighestTagId = TN_DEVINF_PROPERTY;
constexpr size_t kNameSlots = 128;  // per table: more than twice the rows of the largest
// Zero cannot mark an empty entry, because row 0 and table 0 are valid. 0xFF is out of reach for
// both: rows stay below 64 and tables below 4.
constexpr uint8_t kNoRow = 0xFF;
constexpr uint8_t kNoExt = 0xFF;

// The position of a table is its SmlExtId value: buildIndex stores the position as the extension,
// and the look-ups index with the extension. Reordering this list without the constants would send
// tags to the wrong table.
constexpr const SmlTagTableRow *kTables[kTableCount] = {kSyncMLTags, kMetInfTags, kDevInfTags,
                                                        kDmDdfTags};

// Counts the rows without the TN_UNDEF terminator, unlike constantTable, which includes it: 48
// against 49 for kSyncMLTags.
constexpr size_t rowsOf(const SmlTagTableRow *table) {
    size_t n = 0;
    while (table[n].id != TN_UNDEF) n++;
    return n;
}

// Stands in for strlen because buildIndex needs the length in a constant expression; smlExtOfName
// also uses it at run time.
constexpr size_t lengthOf(const char *text) {
    size_t n = 0;
    while (text[n] != '\0') n++;
    return n;
}

// Slot of a name in a table's name index; collisions probe onward.
constexpr size_t nameHash(const char *name, size_t length) {
    // The cast through uint8_t keeps bytes from 0x80 up positive where char is signed, so run-time
    // input cannot produce a huge index value.
    const auto at = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(name[i])); };
    // Needs a length of at least 1, since it reads the first, last and middle bytes. For "Add" the
    // sum is 3*29 + 65*7 + 100*3 + 100 = 942, and 942 % 128 gives slot 46.
    return (length * 29 + at(0) * 7 + at(length - 1) * 3 + at(length / 2)) % kNameSlots;
}

// Look-up indexes over the constant tables, built at compile time: a tag's table and row by id,
// and per table the first row of each WBXML token and an open-addressed index of the names (the
// first row of a name wins, as in a scan of the table). They answer what a scan of the table
// answers, without the scan.
struct TagIndex {
    // Filled together with rowOfId: an entry holds kNoExt when no table has that id, and its
    // rowOfId is then kNoRow.
    uint8_t extOfId[kHighestTagId + 1];
    uint8_t rowOfId[kHighestTagId + 1];
    // Has 256 columns so that any byte can index it without a range check; bytes that are no token
    // of the table hold kNoRow.
    uint8_t rowOfToken[kTableCount][256];
    uint8_t rowOfName[kTableCount][kNameSlots];
    // The second index is a row number, not a name length; its 64 columns are why every table must
    // have fewer than 64 rows. It lets a probe reject a name of another length without reading its
    // text.
    uint8_t nameLength[kTableCount][64];
};

// Runs in the compiler, so an id, row or slot outside its array is a build error rather than a
// run-time fault.
constexpr TagIndex buildIndex() {
    TagIndex index{};
    // Zero-initialized entries would read as table 0 and row 0, so each index is first filled with
    // its empty marker.
    for (auto &e : index.extOfId) e = kNoExt;
    for (auto &r : index.rowOfId) r = kNoRow;
    for (size_t t = 0; t < kTableCount; t++) {
        for (auto &r : index.rowOfToken[t]) r = kNoRow;
        for (auto &r : index.rowOfName[t]) r = kNoRow;
        const SmlTagTableRow *table = kTables[t];
        for (size_t row = 0; table[row].id != TN_UNDEF; row++) {
            const SmlTagId id = table[row].id;
            // An id listed twice keeps its first table and row.
            if (index.extOfId[id] == kNoExt) {
                index.extOfId[id] = static_cast<uint8_t>(t);
                index.rowOfId[id] = static_cast<uint8_t>(row);
            }
            // On the DM-DDF table, token 0x2D is taken by Permanent at row 23, and SyncML at row
            // 29 then leaves the entry alone. smlTagIdOfToken makes up for that when the byte
            // carries content.
            uint8_t &byToken = index.rowOfToken[t][table[row].wbxml & 0xFF];
            if (byToken == kNoRow) byToken = static_cast<uint8_t>(row);
            const char *name = table[row].xml;
            const size_t length = lengthOf(name);
            index.nameLength[t][row] = static_cast<uint8_t>(length);
            size_t slot = nameHash(name, length);
            bool seen = false;
            // Linear probing: walk on from the hashed slot until a free one, or until the same
            // name turns up. After a match the slot has already moved on, but it is not used,
            // because a repeated name is not stored.
            while (index.rowOfName[t][slot] != kNoRow && !seen) {
                const char *other = table[index.rowOfName[t][slot]].xml;
                seen = lengthOf(other) == length;
                for (size_t i = 0; seen && i < length; i++) seen = other[i] == name[i];
                slot = (slot + 1) % kNameSlots;
            }
            if (!seen) index.rowOfName[t][slot] = static_cast<uint8_t>(row);
        }
    }
    return index;
}

constexpr TagIndex kIndex = buildIndex();

// The free slots matter as much as the array bounds: the probe loop in rowOfName ends an
// unsuccessful search only at an empty slot.
static_assert(rowsOf(kSyncMLTags) < 64 && rowsOf(kMetInfTags) < 64 && rowsOf(kDevInfTags) < 64 &&
                  rowsOf(kDmDdfTags) < 64,
              "a row number must fit the index and leave half of the name slots free");
// Guards the row order that the 0x2D special case depends on, and the agreement between the
// position of kDmDdfTags in kTables and its extension constant.
static_assert(kIndex.extOfId[TN_DMTND_SyncML] == SML_EXT_DMDDF &&
                  kIndex.rowOfToken[SML_EXT_DMDDF][0x2D] == kIndex.rowOfId[TN_DMTND_Permanent],
              "token 0x2D on the DM-DDF page answers its first row, Permanent");

// Row of a name of the given length in a table (0 to 3), or null.
const SmlTagTableRow *rowOfName(SmlExtId ext, const char *name, size_t length) {
    // Length 0 must be turned away before hashing, which would otherwise read before the start of
    // the name. Anything over 64 bytes is longer than every name in the tables.
    if (ext >= kTableCount || length == 0 || length > 64) return nullptr;
    const SmlTagTableRow *table = kTables[ext];
    // Must follow the same hash and the same step as buildIndex, or stored names would not be
    // found. The name needs no terminating NUL, as no more than length bytes are read.
    for (size_t slot = nameHash(name, length);; slot = (slot + 1) % kNameSlots) {
        const uint8_t row = kIndex.rowOfName[ext][slot];
        if (row == kNoRow) return nullptr;
        if (kIndex.nameLength[ext][row] == length) {
            const char *candidate = table[row].xml;
            size_t i = 0;
            while (i < length && candidate[i] == name[i]) i++;
            if (i == length) return &table[row];
        }
    }
}

// Row of a tag id in the given table, or null.
const SmlTagTableRow *rowOfId(SmlTagId tag, SmlExtId ext) {
    // The id has to belong to the requested table, not just to some table: TN_ADD asked for under
    // MetInf gives null. The range test comes before the array read.
    if (tag == TN_UNDEF || tag > kHighestTagId || kIndex.extOfId[tag] != ext) return nullptr;
    return &kTables[ext][kIndex.rowOfId[tag]];
}

// The row count includes the terminator, so a copy of that many rows can still be scanned up to
// TN_UNDEF. Other extensions give null and a count of 0; rows may be null.
const SmlTagTableRow *constantTable(SmlExtId ext, uint32_t *rows) {
    const SmlTagTableRow *table = nullptr;
    uint32_t count = 0;
    switch (ext) {
        case SML_EXT_SYNCML:
            table = kSyncMLTags;
            count = sizeof(kSyncMLTags) / sizeof(kSyncMLTags[0]);
            break;
        case SML_EXT_METINF_PAGE:
            table = kMetInfTags;
            count = sizeof(kMetInfTags) / sizeof(kMetInfTags[0]);
            break;
        case SML_EXT_DEVINF_PAGE:
            table = kDevInfTags;
            count = sizeof(kDevInfTags) / sizeof(kDevInfTags[0]);
            break;
        case SML_EXT_DMDDF:
            table = kDmDdfTags;
            count = sizeof(kDmDdfTags) / sizeof(kDmDdfTags[0]);
            break;
        default:
            break;
    }
    if (rows != nullptr) *rows = count;
    return table;
}

}  // namespace

extern "C" {

// Includes the terminator row, for example 18 for MetInf with its 17 tags. Works without a started
// toolkit and gives 0 for an extension that has no table.
uint32_t TG_getTagTableRowCount(SmlExtId ext) {
    uint32_t rows = 0;
    constantTable(ext, &rows);
    return rows;
}

// The caller owns the returned array and releases it with TG_smlLibFree. The copy is shallow: the
// names in it still point at constant text and must not be freed.
SmlDtdTable TG_getDtdTable(void) {
    SmlDtdTable copy = static_cast<SmlDtdTable>(TG_smlLibMalloc(sizeof(kDtdTable)));
    if (copy != nullptr) TG_smlLibMemcpy(copy, kDtdTable, sizeof(kDtdTable));
    return copy;
}

// On success the caller owns the string in *name; on failure *name is left untouched. Failing to
// copy the DTD table gives the same 0xFFFF as an unnamed extension, while failing to copy the name
// gives QXA_ERR_NO_MEMORY.
uint16_t TG_getExtName(SmlExtId ext, char **name, uint32_t versionIndex) {
    SmlDtdTable dtd = TG_getDtdTable();
    if (dtd == nullptr) return kResultUnknownExtension;
    const char *found = nullptr;
    for (const SmlDtdTableRow *row = dtd; row->ext != SML_EXT_LAST; ++row) {
        if (row->name != nullptr && row->ext == ext) {
            found = row->name;
            break;
        }
    }
    // The name found stays valid after this, because it points at constant text and not into the
    // freed array.
    TG_smlLibFree(dtd);
    if (found == nullptr) return kResultUnknownExtension;
    // Index 1 gives "SYNCML:SYNCML1.0" and 3 gives "SYNCML:SYNCML1.2". Index 0 or one above 3
    // keeps the 1.2 name from the table, and for other extensions the index has no effect.
    if (ext == SML_EXT_SYNCML && versionIndex >= 1 && versionIndex <= 3) {
        found = kSyncMLVersionedNames[versionIndex];
    }
    char *copy = TG_smlLibStrdup(found);
    if (copy == nullptr) return QXA_ERR_NO_MEMORY;
    *name = copy;
    return QXA_ERR_OK;
}

// A null name gives SML_EXT_UNKNOWN, but running out of memory gives SML_EXT_SYNCML, so that
// answer does not prove a match. smlExtOfName does the same matching without allocating.
SmlExtId TG_getExtByName(const char *name) {
    if (name == nullptr) return SML_EXT_UNKNOWN;
    SmlDtdTable dtd = TG_getDtdTable();
    if (dtd == nullptr) return SML_EXT_SYNCML;
    SmlExtId ext = SML_EXT_UNKNOWN;
    for (const SmlDtdTableRow *row = dtd; row->ext != SML_EXT_LAST; ++row) {
        // The prefix test belongs to the SyncML row alone, so "SYNCML:SYNCML1.1" is accepted
        // there; the other rows need the whole name to match.
        if (row->ext == SML_EXT_SYNCML &&
            TG_smlLibStrncmp(name, kSyncMLPrefix, kSyncMLPrefixLength) == 0) {
            ext = row->ext;
            break;
        }
        if (TG_smlLibStrcmp(name, row->name) == 0) {
            ext = row->ext;
            break;
        }
    }
    TG_smlLibFree(dtd);
    return ext;
}

// Copies the table on first use and returns the same copy afterwards. The cache owns it, so
// callers must not free it. Null means an extension without a table, a toolkit that is not
// started, or no memory; callers cannot tell these apart.
SmlTagTable TG_getTagTable(SmlExtId ext) {
    uint32_t rows = 0;
    const SmlTagTableRow *source = constantTable(ext, &rows);
    if (source == nullptr) return nullptr;
    SmlAnchor *anchor = TG_mgrGetSyncMLAnchor();
    if (anchor == nullptr || anchor->tagTables == nullptr) return nullptr;
    // Indexing by ext is in range here because constantTable has already rejected extensions
    // without a table.
    SmlTagTable *slot = &anchor->tagTables->tables[ext];
    if (*slot == nullptr) {
        const size_t bytes = sizeof(SmlTagTableRow) * rows;
        SmlTagTable copy = static_cast<SmlTagTable>(TG_smlLibMalloc(bytes));
        if (copy == nullptr) return nullptr;
        TG_smlLibMemcpy(copy, source, bytes);
        *slot = copy;
    }
    return *slot;
}

// The table call only makes the result depend on a started toolkit. The text returned is constant,
// not part of the heap copy, so it outlives the cache.
const char *TG_getTagString(SmlTagId tag, SmlExtId ext) {
    if (TG_getTagTable(ext) == nullptr) return nullptr;
    return smlTagName(tag, ext);
}

// The token comes back without the content and attribute flags, which are left to the caller; it
// is 0 on every failure. Any null table is reported as QXA_ERR_NO_MEMORY, even when the toolkit is
// not started.
uint16_t TG_getTagByte(SmlTagId tag, SmlExtId ext, uint8_t *token) {
    *token = 0;
    SmlTagTable table = TG_getTagTable(ext);
    if (table == nullptr) return QXA_ERR_NO_MEMORY;
    const SmlTagTableRow *row = rowOfId(tag, ext);
    if (row == nullptr) return SML_ERR_UNKNOWN_ELEMENT;
    *token = static_cast<uint8_t>(row->wbxml & 0xFF);
    return QXA_ERR_OK;
}

// A page number does not identify an extension: SyncML, DevInf and DM-DDF all answer 0.
uint8_t TG_getCodePage(SmlExtId ext) { return ext == SML_EXT_METINF_PAGE ? 1 : 0; }

// Needs neither a started toolkit nor memory. *ext is SML_EXT_UNKNOWN whenever the result is an
// error.
uint16_t TG_getExtById(SmlTagId tag, SmlExtId *ext) {
    *ext = SML_EXT_UNKNOWN;
    if (tag == TN_UNDEF || tag > kHighestTagId || kIndex.extOfId[tag] == kNoExt) {
        return SML_ERR_UNKNOWN_ELEMENT;
    }
    *ext = kIndex.extOfId[tag];
    return QXA_ERR_OK;
}

// The match is exact and case sensitive. *tag is reset first, so it holds TN_UNDEF on every
// failure, and a missing table is reported before a null name.
uint16_t TG_getTagIDByStringAndExt(const char *name, SmlExtId ext, SmlTagId *tag) {
    *tag = TN_UNDEF;
    SmlTagTable table = TG_getTagTable(ext);
    if (table == nullptr) return QXA_ERR_NO_MEMORY;
    if (name == nullptr) return SML_ERR_UNKNOWN_ELEMENT;
    *tag = smlTagIdOfName(name, TG_smlLibStrlen(name), ext);
    return *tag != TN_UNDEF ? QXA_ERR_OK : SML_ERR_UNKNOWN_ELEMENT;
}

// Takes a bare token and does not strip flags: 0x45 under SyncML is unknown here, while
// TG_getTagIDByTokenAndExt reads it as 0x05, Add. Token 0x2D under DM-DDF always gives Permanent.
uint16_t TG_getTagIDByByteAndExt(uint8_t token, SmlExtId ext, SmlTagId *tag) {
    *tag = TN_UNDEF;
    SmlTagTable table = TG_getTagTable(ext);
    if (table == nullptr) return QXA_ERR_NO_MEMORY;
    const uint8_t row = kIndex.rowOfToken[ext][token];
    if (row == kNoRow) return SML_ERR_UNKNOWN_ELEMENT;
    *tag = kTables[ext][row].id;
    return QXA_ERR_OK;
}

// Takes the tag byte with its flags still set, as smlTagIdOfToken needs the content flag to choose
// between the two DM-DDF tags under 0x2D.
uint16_t TG_getTagIDByTokenAndExt(uint8_t tagByte, SmlExtId ext, SmlTagId *tag) {
    *tag = TN_UNDEF;
    if (TG_getTagTable(ext) == nullptr) return QXA_ERR_NO_MEMORY;
    *tag = smlTagIdOfToken(tagByte, ext);
    return *tag != TN_UNDEF ? QXA_ERR_OK : SML_ERR_UNKNOWN_ELEMENT;
}

// Works without a started toolkit and gives TN_UNDEF for an unknown extension or token.
SmlTagId smlTagIdOfToken(uint8_t tagByte, SmlExtId ext) {
    if (ext >= kTableCount) return TN_UNDEF;
    const uint8_t token =
        tagByte & static_cast<uint8_t>(~(kWbxmlContentFlag | kWbxmlAttributeFlag));
    // The test uses the original byte, since the masked token has lost the flag: 0x6D gives
    // SyncML, while 0x2D and 0xAD give Permanent.
    if (ext == SML_EXT_DMDDF && token == 0x2D && (tagByte & kWbxmlContentFlag) != 0) {
        // Only the document root carries content under this token; Permanent is always empty.
        return TN_DMTND_SyncML;
    }
    const uint8_t row = kIndex.rowOfToken[ext][token];
    return row == kNoRow ? TN_UNDEF : kTables[ext][row].id;
}

// Allocates nothing and accepts a name that is not NUL-terminated, so it can work directly on a
// slice of a message.
SmlTagId smlTagIdOfName(const char *name, size_t length, SmlExtId ext) {
    const SmlTagTableRow *row = rowOfName(ext, name, length);
    return row == nullptr ? TN_UNDEF : row->id;
}

// The result points at constant text that the caller must not free; it is null when the tag is not
// in that table.
const char *smlTagName(SmlTagId tag, SmlExtId ext) {
    const SmlTagTableRow *row = rowOfId(tag, ext);
    return row == nullptr ? nullptr : row->xml;
}

SmlExtId smlExtOfName(const char *name, size_t length) {
    // The name ends at its first NUL, as the text form's comparisons read it.
    const void *nul = std::memchr(name, 0, length);
    // Sixteen bytes holding "syncml:metinf", a NUL and two more bytes are cut to 13. Without the
    // cut the length comparison below would reject them.
    if (nul != nullptr) length = static_cast<size_t>(static_cast<const char *>(nul) - name);
    if (length >= kSyncMLPrefixLength &&
        std::memcmp(name, kSyncMLPrefix, kSyncMLPrefixLength) == 0) {
        return SML_EXT_SYNCML;
    }
    for (const SmlDtdTableRow *row = kDtdTable; row->ext != SML_EXT_LAST; ++row) {
        if (lengthOf(row->name) == length && std::memcmp(row->name, name, length) == 0) {
            return row->ext;
        }
    }
    return SML_EXT_UNKNOWN;
}

// A namespace that leads to no tag table comes back as QXA_ERR_NO_MEMORY from the call below, not
// as an unknown element; *tag is TN_UNDEF either way.
uint16_t TG_getTagIDByStringAndNamespace(const char *name, const char *ns, SmlTagId *tag) {
    return TG_getTagIDByStringAndExt(name, TG_getExtByName(ns), tag);
}

// Pointers obtained from TG_getTagTable are dead after this call. The cache pointer is passed by
// value, so the caller has to drop the anchor's tagTables itself before anyone asks for a table
// again.
void TG_freeTagTableCache(SmlTagTableCache *cache) {
    if (cache == nullptr) return;
    for (SmlTagTable &table : cache->tables) {
        TG_smlLibFree(table);
        table = nullptr;
    }
    TG_smlLibFree(cache);
}

}  // extern "C"
