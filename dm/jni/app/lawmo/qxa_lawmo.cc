/*
 * The Lock And Wipe management object (qxa_lawmo.h): creation and release, the Exec handlers of
 * the five operations, the State node, the available wipe list, and the report session of a late
 * result with its session-state observer.
 *
 * Every operation files a session-action bit under the object's address and stores its context
 * (correlator, type, account) before the application's callback runs, so that a result that comes
 * after the Exec can still be reported to the server that asked for it. The stored context lives
 * until the report session about it completes.
 */
#include "dm/jni/app/lawmo/qxa_lawmo.h"

#include <inttypes.h>
#include <string.h>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/mo/fumo/fumo.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Component tag passed with the log calls of this module.
constexpr int32_t kLog = E_QXA_COMPONENT_LAWMO;

constexpr char kOperations[] = "Operations";
constexpr char kState[] = "State";
constexpr char kWipeList[] = "AvailableWipeList";
constexpr char kToBeWiped[] = "ToBeWiped";
constexpr char kListItemName[] = "ListItemName";
// A path of two levels under the root, which works because the URI helper joins its pieces without
// looking inside them.
constexpr char kNotifyUser[] = "LAWMOConfig/NotifyUser";

// Item node names of the wipe list are read cut to this many bytes.
constexpr uint32_t kItemNameSize = 256;

// One operation: its node, its session-action bit, its callback's name for the log.
struct Operation {
    // The name of the node under Operations. It is used both to register the Exec handler and to
    // build the source URI of a report.
    const char *node;
    // Each operation has a bit of its own (1, 2, 4, 8, 16), so several of them can be filed under
    // one object address and still be told apart.
    uint32_t actionBit;
    const char *callbackName;
};

// Indexed by operation type, so the rows must stand in the order of the QXA_LAWMO_OPERATION
// values. kHandlers is indexed in the same way; a new or moved operation has to change both tables
// together, or a node gets the handler of another operation.
constexpr Operation kOperationTable[] = {
    {"FullyLock", 1, "executeFullyLockCB"}, {"PartiallyLock", 2, "executePartiallyLockCB"},
    {"UnLock", 4, "executeUnLockCB"},       {"FactoryReset", 8, "executeFactoryResetCB"},
    {"Wipe", 16, "executeWipeCB"},
};

// Checked lookup for types that come from storage. A negative type or one past Wipe gives null,
// where indexing the table directly would read outside it.
const Operation *operationOf(int32_t type) {
    if (type < 0 || type > QXA_LAWMO_OPERATION_WIPE) return nullptr;
    return &kOperationTable[type];
}

// ---- Small helpers ---------------------------------------------------------------------------

// A string owned by this module, freed when it goes.
struct OwnedText {
    char *text = nullptr;
    OwnedText() = default;
    explicit OwnedText(char *t) : text(t) {}
    // Copying is ruled out because two owners of one pointer would both free it.
    OwnedText(const OwnedText &) = delete;
    OwnedText &operator=(const OwnedText &) = delete;
    ~OwnedText() { QXA_PL_free(text); }
    const char *get() const { return text; }
    bool ok() const { return text != nullptr; }
};

// Builds root/Operations/node. The caller owns the returned text and must expect null when it
// could not be built.
char *operationUri(const QXA_LAWMO *lawmo, const char *node) {
    return QXA_LAWMO_utl_getSubNodeURI(lawmo->rootUri, kOperations, node);
}

// The URI of a leaf of a wipe-list item: root/AvailableWipeList/item/leaf.
char *itemLeafUri(const QXA_LAWMO *lawmo, const char *item, const char *leaf) {
    return QXA_PL_strjoin("/", lawmo->rootUri, kWipeList, item, leaf, static_cast<char *>(nullptr));
}

// Releases the array together with the name texts in it, which buildWipeList hands over to the
// list. The items go first, since they can only be reached through the array.
void freeWipeList(QXA_UTL_DynArray *list) {
    if (list == nullptr) return;
    for (uint32_t i = 0; i < list->count; i++) {
        QXA_PL_free(QXA_UTL_DynArray_getItem(list, i));
    }
    QXA_UTL_DynArray_destroy(list);
}

// ---- Registration ----------------------------------------------------------------------------

uint16_t registerNode(QXA_LAWMO *lawmo, const char *name, QXA_Tree_ExecuteFunc handler,
                      bool doRegister) {
    OwnedText uri(operationUri(lawmo, name));
    if (!uri.ok()) return QXA_ERR_NO_MEMORY;
    if (!doRegister) {
        QXA_LOG_VERBOSE(kLog, "QXA_LAWMO_registerNode: UnRegister %s \n", uri.get());
        // A null handler with a null context withdraws whatever is registered at this URI.
        return QXA_Tree_registerExecute(uri.get(), nullptr, nullptr);
    }
    // The object itself is registered as the handler's context, and that pointer comes back as the
    // first argument of runOperation. The registration must therefore be withdrawn before the
    // object is released.
    return QXA_Tree_registerExecute(uri.get(), handler, lawmo);
}

// Same order as kOperationTable: registerNodes takes the node from one table and the handler from
// the other with a single index.
constexpr QXA_Tree_ExecuteFunc kHandlers[] = {
    QXA_LAWMO_OperationHandler_onExecFullyLock, QXA_LAWMO_OperationHandler_onExecPartiallyLock,
    QXA_LAWMO_OperationHandler_onExecUnLock,    QXA_LAWMO_OperationHandler_onExecFactoryReset,
    QXA_LAWMO_OperationHandler_onExecWipe,
};

// Unregistering goes over every operation node; a node that is missing has nothing registered.
void unregisterAll(QXA_LAWMO *lawmo) {
    for (const Operation &op : kOperationTable) (void)registerNode(lawmo, op.node, nullptr, false);
}

// Registers all handlers or none, apart from an absent Wipe node, which is tolerated.
// Unregistering reports success whatever the single nodes answer, so releasing an object is not
// held up by it.
uint16_t registerNodes(QXA_LAWMO *lawmo, bool doRegister) {
    if (!doRegister) {
        unregisterAll(lawmo);
        return QXA_ERR_OK;
    }
    if (!QXA_Tree_nodeExists(lawmo->rootUri)) {
        QXA_LOG_WARNING(kLog, "registerNodes: LAWMO root is missing (%s)\n", lawmo->rootUri);
        unregisterAll(lawmo);
        return QXA_ERR_NODE_MISSING;
    }
    for (int32_t type = 0; type <= QXA_LAWMO_OPERATION_WIPE; type++) {
        const uint16_t r = registerNode(lawmo, kOperationTable[type].node, kHandlers[type], true);
        if (r == QXA_ERR_OK) continue;
        // Wipe is the only optional operation. As it is the last type, the other four are already
        // registered when this return is reached; if it moved forward in the order, the operations
        // after it would be left without handlers.
        if (type == QXA_LAWMO_OPERATION_WIPE && r == QXA_ERR_NODE_MISSING) {
            QXA_LOG_WARNING(kLog, "LAWMO optional node is missing (%s/%s)\n", kOperations,
                            kOperationTable[type].node);
            return QXA_ERR_OK;
        }
        // A failure part way, say at UnLock, has already left FullyLock and PartiallyLock
        // registered with a pointer to an object that the creator is about to free, so they are
        // withdrawn here.
        unregisterAll(lawmo);
        return r;
    }
    return QXA_ERR_OK;
}

// ---- The available wipe list -----------------------------------------------------------------

// Visits the item nodes of AvailableWipeList in tree order; the visitor returns true to stop.
// 0, the failure of reading the list, or a visitor's failure (in *result by the visitor).
template <typename Visit>
uint16_t forEachItem(const QXA_LAWMO *lawmo, Visit visit) {
    // The value of the list node is read as the names of its children, separated by slashes. With
    // a value of 1/2/7 the visitor is called with 1, then 2, then 7.
    OwnedText listUri(QXA_LAWMO_utl_getNodeURI(lawmo->rootUri, kWipeList));
    if (!listUri.ok()) return QXA_ERR_NO_MEMORY;
    uint16_t r = QXA_ERR_OK;
    OwnedText children(QXA_Tree_getStringValueDup(listUri.get(), &r));
    // A read that succeeds without giving a text counts as an empty list: r is then 0 and the
    // visitor is never called.
    if (r != QXA_ERR_OK || !children.ok()) return r;
    const uint32_t length = static_cast<uint32_t>(strlen(children.get()));
    uint32_t position = 0;
    char name[kItemNameSize];
    while (position < length) {
        (void)QXA_UTL_utf8getNextSubstr(children.get(), '/', &position, name, sizeof name);
        // An empty piece, as between two adjacent separators, is no item. Visiting it would build
        // leaf URIs with an empty item name.
        if (name[0] == '\0') continue;
        uint16_t result = QXA_ERR_OK;
        // A stop is not by itself a failure. A visitor that found what it wanted returns true with
        // the result still 0, and the walk then ends with success.
        if (visit(name, &result)) return result;
    }
    return QXA_ERR_OK;
}

// ToBeWiped and ListItemName of one item; 0 or the first failure.
uint16_t readItem(const QXA_LAWMO *lawmo, const char *item, int32_t *toBeWiped, char **listName) {
    *listName = nullptr;
    // The name text goes to the caller, who has to free it even when a failure is returned. Both
    // URIs are built before the tree is read, so running out of memory here leaves the outputs
    // untouched by any read.
    OwnedText flagUri(itemLeafUri(lawmo, item, kToBeWiped));
    OwnedText nameUri(itemLeafUri(lawmo, item, kListItemName));
    if (!flagUri.ok() || !nameUri.ok()) return QXA_ERR_NO_MEMORY;
    uint16_t r = QXA_Tree_getBoolValue(flagUri.get(), toBeWiped);
    if (r != QXA_ERR_OK) return r;
    *listName = QXA_Tree_getStringValueDup(nameUri.get(), &r);
    return r;
}

// The node name of the item whose ListItemName equals the name (copied into found); 0x6003 when
// none matches, or the first read failure.
uint16_t findItem(const QXA_LAWMO *lawmo, const char *name, char found[kItemNameSize]) {
    bool matched = false;
    const uint16_t r = forEachItem(lawmo, [&](const char *item, uint16_t *result) {
        int32_t flag = 0;
        char *listName = nullptr;
        *result = readItem(lawmo, item, &flag, &listName);
        // Takes over the name before the result is looked at, so that each way out of the visitor
        // frees it, the failing one included.
        OwnedText owned(listName);
        if (*result != QXA_ERR_OK) return true;
        // An item without a name text compares as an empty name. The first match in tree order
        // wins and stops the walk, so of two items with the same ListItemName only the earlier one
        // is found.
        if (strcmp(listName != nullptr ? listName : "", name) == 0) {
            QXA_PL_snprintf(found, kItemNameSize, "%s", item);
            matched = true;
            return true;
        }
        return false;
    });
    if (r != QXA_ERR_OK) return r;
    return matched ? QXA_ERR_OK : QXA_ERR_NODE_MISSING;
}

// The ListItemName texts of the items marked to be wiped, in tree order.
uint16_t buildWipeList(const QXA_LAWMO *lawmo, QXA_UTL_DynArray **out) {
    *out = nullptr;
    // On success the array and its texts belong to the caller, who releases them with
    // freeWipeList. On failure the partly filled array is released here and the output stays null.
    QXA_UTL_DynArray *list = QXA_UTL_DynArray_create();
    if (list == nullptr) return QXA_ERR_NO_MEMORY;
    const uint16_t r = forEachItem(lawmo, [&](const char *item, uint16_t *result) {
        int32_t flag = 0;
        char *listName = nullptr;
        *result = readItem(lawmo, item, &flag, &listName);
        if (*result != QXA_ERR_OK) {
            QXA_PL_free(listName);
            return true;
        }
        if (flag == 0) {
            QXA_PL_free(listName);
            return false;
        }
        // A marked item without a name still gets an entry, as an empty text, so the callback
        // finds no null pointers in the list.
        if (listName == nullptr) listName = QXA_UTL_strdup("");
        // Once appended, the text belongs to the list. Only a text that did not get in is freed
        // here; freeing an appended one would make freeWipeList free it a second time.
        if (listName == nullptr || QXA_UTL_DynArray_appendItem(list, listName) < 0) {
            QXA_PL_free(listName);
            *result = QXA_ERR_NO_MEMORY;
            return true;
        }
        return false;
    });
    if (r != QXA_ERR_OK) {
        freeWipeList(list);
        return r;
    }
    *out = list;
    return QXA_ERR_OK;
}

// A name for a new item: one past the largest decimal item name (1 for the first), so that two
// items added in the same second never collide.
uint16_t nextItemName(const QXA_LAWMO *lawmo, char name[kItemNameSize]) {
    // Items named 3, 12 and abc give 13: abc is passed over because it is not decimal, and 12 is
    // the largest of the rest. Names are compared as numbers, so 9 ranks below 12 although it
    // sorts after it as text.
    uint64_t largest = 0;
    const uint16_t r = forEachItem(lawmo, [&](const char *item, uint16_t *) {
        uint64_t value = 0;
        bool decimal = item[0] != '\0';
        for (const char *p = item; *p != '\0' && decimal; p++) {
            // The bound is 429496728, checked before the next digit is added. The largest value
            // that can result is 429496728 * 10 + 9 = 4294967289, which still fits in 32 bits; a
            // name that would go further is treated as not decimal.
            if (*p < '0' || *p > '9' || value > (UINT32_MAX - 9) / 10) {
                decimal = false;
            } else {
                value = value * 10 + static_cast<uint64_t>(*p - '0');
            }
        }
        if (decimal && value > largest) largest = value;
        return false;
    });
    // A missing list node is taken as a list without items, so the first item is named 1.
    if (r != QXA_ERR_OK && r != QXA_ERR_NODE_MISSING) return r;
    if (largest >= UINT32_MAX) return QXA_ERR_FAILURE;
    QXA_PL_snprintf(name, kItemNameSize, "%" PRIu64, largest + 1);
    return QXA_ERR_OK;
}

// Creates the item in three steps, the interior node first because both leaves are added under it.
// The tree is written to persistent storage only once the item is complete.
uint16_t addItem(const QXA_LAWMO *lawmo, const char *name, int32_t toBeWiped) {
    char item[kItemNameSize];
    uint16_t r = nextItemName(lawmo, item);
    if (r != QXA_ERR_OK) return r;
    OwnedText itemUri(
        QXA_PL_strjoin("/", lawmo->rootUri, kWipeList, item, static_cast<char *>(nullptr)));
    if (!itemUri.ok()) return QXA_ERR_NO_MEMORY;
    r = QXA_Tree_addInteriorNode(itemUri.get(), nullptr);
    if (r != QXA_ERR_OK) return r;
    const char *flag = toBeWiped != 0 ? "true" : "false";
    r = QXA_Tree_addChildLeafNode(itemUri.get(), kToBeWiped, "bool", nullptr, flag,
                                  static_cast<uint32_t>(strlen(flag)));
    if (r == QXA_ERR_OK) {
        r = QXA_Tree_addChildLeafNode(itemUri.get(), kListItemName, "chr", nullptr, name,
                                      static_cast<uint32_t>(strlen(name)));
    }
    if (r != QXA_ERR_OK) {
        // A half-made item would fail every later walk of the list: take it out again.
        (void)QXA_Tree_deleteNode(itemUri.get());
        return r;
    }
    return QXA_Tree_writeToPersistentStorage();
}

// ---- Stored operation context ----------------------------------------------------------------

uint16_t storeOperationContext(QXA_LAWMO *lawmo, int32_t type, const char *correlator) {
    // Stops at the first value that cannot be stored. An absent correlator is stored as an empty
    // text and not skipped, since otherwise the correlator of an earlier operation would stay in
    // place and be reported with this one.
    uint16_t r = QXA_PersistentData_writeString(lawmo->persistentData, QXA_LAWMO_VALUE_CORRELATOR,
                                                correlator != nullptr ? correlator : "");
    if (r == QXA_ERR_OK) {
        r = QXA_PersistentData_writeInt(lawmo->persistentData, QXA_LAWMO_VALUE_OPERATION_TYPE,
                                        static_cast<uint32_t>(type));
    }
    if (r == QXA_ERR_OK) {
        // The account is taken now, while the Exec is being handled. A late report reads it back
        // from storage, when the current account may be another one.
        const char *account = QXA_getCurrentAccount();
        r = QXA_PersistentData_writeString(lawmo->persistentData, QXA_LAWMO_VALUE_ACCOUNT,
                                           account != nullptr ? account : "");
    }
    return r;
}

void resetOperationContext(QXA_LAWMO *lawmo) {
    QXA_PersistentData *h = lawmo->persistentData;
    // All four writes are made while the array is filled, before any result is looked at, so one
    // failure does not keep the other values from being reset. The loop below only logs the first
    // failure.
    const uint16_t results[] = {
        QXA_PersistentData_writeString(h, QXA_LAWMO_VALUE_ACCOUNT, ""),
        QXA_PersistentData_writeString(h, QXA_LAWMO_VALUE_CORRELATOR, ""),
        QXA_PersistentData_writeInt(h, QXA_LAWMO_VALUE_OPERATION_TYPE, QXA_LAWMO_OPERATION_NONE),
        QXA_PersistentData_writeInt(h, QXA_LAWMO_VALUE_RESULT_CODE, QXA_LAWMO_RESULT_SUCCESS),
    };
    for (uint16_t r : results) {
        if (r != QXA_ERR_OK) {
            QXA_LOG_WARNING(kLog, "LAWMO: could not reset the stored operation (0x%x)\n", r);
            return;
        }
    }
}

// ---- Exec handlers ---------------------------------------------------------------------------

uint16_t runOperation(void *context, int32_t type, const uint8_t *data, uint32_t size,
                      const char *correlator) {
    // Common path of the five Exec handlers: file the action bit, store the context, call the
    // callback, then turn its answer into the Exec result. The callback's return value decides the
    // rest: zero means that the result comes later through QXA_LAWMO_triggerReportSession,
    // anything else that result is already final.
    auto *lawmo = static_cast<QXA_LAWMO *>(context);
    if (lawmo == nullptr) return QXA_ERR_INVALID_ARG;
    // Indexed without a check because the type is a constant given by one of the five onExec
    // functions, not a value from the server or from storage.
    const Operation &op = kOperationTable[type];
    int32_t result = QXA_LAWMO_RESULT_SUCCESS;
    // Kept in the object because QXA_LAWMO_triggerReportSession uses this type, not the one passed
    // to it, to decide which State a late result leads to.
    lawmo->operationType = type;
    uint16_t r = QXA_addSessionAction(reinterpret_cast<uintptr_t>(lawmo), op.actionBit);
    if (r != QXA_ERR_OK) return r;
    r = storeOperationContext(lawmo, type, correlator);
    if (r != QXA_ERR_OK) return r;
    QXA_UTL_DynArray *wipeList = nullptr;
    if (type == QXA_LAWMO_OPERATION_WIPE) {
        // Built before the callback is called, so a list that cannot be read fails the Exec
        // without starting a wipe of only some of the marked items.
        r = buildWipeList(lawmo, &wipeList);
        if (r != QXA_ERR_OK) return r;
    }
    const QXA_LAWMO_Callbacks &cb = lawmo->callbacks;
    int32_t synchronous = 0;
    bool called = true;
    switch (type) {
        case QXA_LAWMO_OPERATION_FULLY_LOCK:
            called = cb.executeFullyLockCB != nullptr;
            if (called) synchronous = cb.executeFullyLockCB(lawmo, lawmo->context, &result);
            break;
        case QXA_LAWMO_OPERATION_PARTIALLY_LOCK:
            called = cb.executePartiallyLockCB != nullptr;
            if (called) {
                synchronous = cb.executePartiallyLockCB(lawmo, data, size, lawmo->context, &result);
            }
            break;
        case QXA_LAWMO_OPERATION_UNLOCK:
            called = cb.executeUnLockCB != nullptr;
            if (called)
                synchronous = cb.executeUnLockCB(lawmo, data, size, lawmo->context, &result);
            break;
        case QXA_LAWMO_OPERATION_FACTORY_RESET:
            called = cb.executeFactoryResetCB != nullptr;
            if (called) synchronous = cb.executeFactoryResetCB(lawmo, lawmo->context, &result);
            break;
        // Only Wipe is left at this point, and its callback is the only one that is given the
        // list.
        default:
            called = cb.executeWipeCB != nullptr;
            if (called) synchronous = cb.executeWipeCB(lawmo, lawmo->context, wipeList, &result);
            break;
    }
    // The list is lent to the callback for the length of the call. An application that wipes
    // later, on another thread, has to copy the names before it returns.
    freeWipeList(wipeList);
    if (!called) {
        QXA_LOG_ERROR(kLog, "LAWMO: no %s\n", op.callbackName);
        return QXA_ERR_INVALID_ARG;
    }
    QXA_LOG_VERBOSE(kLog, "returned from %s (isSynchronousOperation=%d)\n", op.callbackName,
                    static_cast<int>(synchronous));
    // The operation is still running. The stored context is left in place, because the later
    // report is built from it.
    if (synchronous == 0) return QXA_ERR_OK;
    // The result is already known, so the result code is stored and, for a lock or unlock that
    // succeeded, the State node is updated before the Exec is answered. A failure to do so does
    // not change that answer.
    if (type != QXA_LAWMO_OPERATION_WIPE) {
        (void)QXA_LAWMO_OperationHandler_onOperationComplete(lawmo, result, type);
    }
    // The Exec result is the callback's code added to a fixed base, so it has to be small enough
    // for the sum to fit in 16 bits.
    return static_cast<uint16_t>(QXA_LAWMO_EXEC_RESULT_BASE + result);
}

// ---- Report sessions -------------------------------------------------------------------------

bool validResultCode(uint32_t code) {
    // Accepts 1200 to 1202, 1250 to 1299, 1400 to 1406 and 1450 to 1499, both ends included. 1203
    // or 1407, for example, is refused, and the report then carries the client error code.
    return (code >= 1200 && code <= 1202) || (code >= 1250 && code <= 1299) ||
           (code >= 1400 && code <= 1406) || (code >= 1450 && code <= 1499);
}

// Releases a context that was not handed on to a session. The report data is freed here and its
// pointer cleared before the context is destroyed, so nothing that runs during the destruction can
// reach the freed data.
void destroyReportContext(QXA_SessionContext **context) {
    if (*context == nullptr) return;
    QXA_PL_free((*context)->appData);
    (*context)->appData = nullptr;
    QXA_destroySessionContext(context);
}

}  // namespace

extern "C" {

// ---- Utilities -------------------------------------------------------------------------------

char *QXA_LAWMO_utl_getNodeURI(const char *rootUri, const char *name) {
    // The name may itself hold slashes, as the path to NotifyUser does. The caller frees the
    // returned text.
    if (rootUri == nullptr || name == nullptr) return nullptr;
    return QXA_PL_strjoin("/", rootUri, name, static_cast<char *>(nullptr));
}

char *QXA_LAWMO_utl_getSubNodeURI(const char *rootUri, const char *name, const char *subName) {
    if (rootUri == nullptr || name == nullptr || subName == nullptr) return nullptr;
    return QXA_PL_strjoin("/", rootUri, name, subName, static_cast<char *>(nullptr));
}

uint16_t QXA_LAWMO_utl_getStringFromPersistentData(QXA_LAWMO_ReadStringFunc read, const char *name,
                                                   QXA_PersistentData *handle, char **text) {
    // Stored strings are read as the firmware-update object reads them: one reader for both.
    return QXA_FUMO_utl_getStringFromPersistentData(read, name, handle, text);
}

uint32_t QXA_LAWMO_utl_resultToState(int32_t resultCode, int32_t operationType) {
    // Success here is 1200 or 1250 to 1299, which is narrower than the codes a report may carry:
    // 1201 is a valid result code but gives 0. The caller takes 0 as a sign to leave the State
    // node as it is.
    const bool success = resultCode == 1200 || (resultCode >= 1250 && resultCode <= 1299);
    if (!success) return 0;
    switch (operationType) {
        case QXA_LAWMO_OPERATION_FULLY_LOCK:
            return QXA_LAWMO_STATE_FULLY_LOCKED;
        case QXA_LAWMO_OPERATION_PARTIALLY_LOCK:
            return QXA_LAWMO_STATE_PARTIALLY_LOCKED;
        case QXA_LAWMO_OPERATION_UNLOCK:
            return QXA_LAWMO_STATE_UNLOCKED;
        default:
            return 0;
    }
}

// ---- The object ------------------------------------------------------------------------------

QXA_LAWMO *QXA_LAWMO_create(const char *rootUri, const QXA_LAWMO_Callbacks *callbacks,
                            void *context) {
    if (QXA_getEngineState() == QXA_ENGINE_STATE_STOPPED) {
        QXA_LOG_ERROR(kLog, "Engine is Stopped.\n");
    }
    if (callbacks == nullptr) {
        QXA_LOG_ERROR(kLog,
                      "QXA_LAWMO_create: The callbacks placeholder \t\t\t\t\t\tmay not be NULL\n");
        return nullptr;
    }
    if (rootUri == nullptr) return nullptr;
    auto *lawmo = static_cast<QXA_LAWMO *>(QXA_UTL_calloc(sizeof(QXA_LAWMO)));
    if (lawmo == nullptr) return nullptr;
    lawmo->rootUri = QXA_UTL_strdup(rootUri);
    if (lawmo->rootUri == nullptr) {
        QXA_PL_free(lawmo);
        return nullptr;
    }
    // One trailing slash is dropped because the URIs are joined with a slash of their own: a root
    // of ./LAWMO/ would otherwise give ./LAWMO//State. This comes before the persistent data is
    // opened, so both spellings of the root lead to the same stored values.
    const size_t length = strlen(lawmo->rootUri);
    if (length > 0 && lawmo->rootUri[length - 1] == '/') lawmo->rootUri[length - 1] = '\0';
    lawmo->context = context;
    lawmo->callbacks = *callbacks;
    lawmo->operationType = QXA_LAWMO_OPERATION_NONE;
    uint16_t r =
        QXA_PersistentData_init(&lawmo->persistentData, QXA_LAWMO_REGISTRY_KEY, lawmo->rootUri);
    if (r == QXA_ERR_OK) r = registerNodes(lawmo, true);
    if (r == QXA_ERR_OK) {
        // Registered last, so that a failure here has only the handlers to withdraw. The observer
        // is registered without a context and finds its object through the report data of the
        // session instead.
        r = QXA_registerSessionStateObserver(QXA_LAWMO_SessionController_sessionStateNotifyCB);
        if (r == QXA_ERR_OK) {
            lawmo->observerRegistered = 1;
        } else {
            // The handlers hold the object as their context, and the object is freed just below.
            unregisterAll(lawmo);
        }
    }
    if (r != QXA_ERR_OK) {
        QXA_LOG_ERROR(kLog, "QXA_LAWMO_create failed (result=0x%x)\n", r);
        QXA_PersistentData_term(&lawmo->persistentData);
        QXA_PL_free(lawmo->rootUri);
        QXA_PL_free(lawmo);
        return nullptr;
    }
    return lawmo;
}

void QXA_LAWMO_destroy(QXA_LAWMO **lawmo) {
    if (lawmo == nullptr || *lawmo == nullptr) return;
    QXA_LAWMO *object = *lawmo;
    // Nothing the engine holds may point at the released object: handlers and observer go first.
    (void)registerNodes(object, false);
    // The flag is set only after the observer was registered, so only a registration that took
    // place is withdrawn.
    if (object->observerRegistered != 0) {
        (void)QXA_unregisterSessionStateObserver(QXA_LAWMO_SessionController_sessionStateNotifyCB);
    }
    QXA_PersistentData_term(&object->persistentData);
    QXA_PL_free(object->rootUri);
    QXA_PL_free(object);
    *lawmo = nullptr;
}

void *QXA_LAWMO_getContext(QXA_LAWMO *lawmo) { return lawmo != nullptr ? lawmo->context : nullptr; }

QXA_LAWMO *QXA_LAWMO_getInstance(QXA_LAWMO *lawmo) {
    QXA_ASSERT(lawmo != nullptr);
    return lawmo;
}

// The key is the address of the object as an integer, the one under which runOperation files its
// bits.
uint32_t QXA_LAWMO_querySessionActions(uintptr_t key) { return QXA_querySessionActions(key); }

// Returns 0 for a null object and for a node that cannot be read, so a caller cannot tell these
// cases from a stored 0.
uint32_t QXA_LAWMO_getState(QXA_LAWMO *lawmo) {
    if (lawmo == nullptr) return 0;
    OwnedText uri(QXA_LAWMO_utl_getNodeURI(lawmo->rootUri, kState));
    uint32_t value = 0;
    if (!uri.ok() || QXA_Tree_getUintValue(uri.get(), &value) != QXA_ERR_OK) return 0;
    return value;
}

// A value that cannot be read counts as 0, the same as a stored false.
int32_t QXA_LAWMO_getNotifyUser(QXA_LAWMO *lawmo) {
    if (lawmo == nullptr) return 0;
    OwnedText uri(QXA_LAWMO_utl_getNodeURI(lawmo->rootUri, kNotifyUser));
    int32_t value = 0;
    if (!uri.ok() || QXA_Tree_getBoolValue(uri.get(), &value) != QXA_ERR_OK) return 0;
    return value;
}

// ---- The available wipe list -----------------------------------------------------------------

uint16_t QXA_LAWMO_setAvailableWipeList(QXA_LAWMO *lawmo, const char *name, int32_t toBeWiped) {
    if (lawmo == nullptr) return QXA_ERR_NOT_HANDLED;
    if (name == nullptr) return QXA_ERR_INVALID_ARG;
    char item[kItemNameSize];
    // The lookup goes by ListItemName, not by node name; on success, item holds the name of the
    // node to change.
    uint16_t r = findItem(lawmo, name, item);
    // No match leads to a new item, and so does a list node that is missing altogether, as both
    // give this code. Other failures are returned, because adding an item after a list that was
    // only partly read could create a second one with the same name.
    if (r == QXA_ERR_NODE_MISSING) return addItem(lawmo, name, toBeWiped);
    if (r != QXA_ERR_OK) return r;
    // The item exists (0x6002): only its flag changes.
    QXA_LOG_DEBUG(kLog, "LAWMO: wipe-list item %s exists (0x%x), updating it\n", item,
                  TREE_ERR_NODE_EXISTS);
    OwnedText flagUri(itemLeafUri(lawmo, item, kToBeWiped));
    if (!flagUri.ok()) return QXA_ERR_NO_MEMORY;
    r = QXA_Tree_replaceBoolValue(flagUri.get(), toBeWiped);
    if (r == QXA_ERR_OK) r = QXA_Tree_writeToPersistentStorage();
    return r;
}

uint16_t QXA_LAWMO_deleteFromAvailableWipeList(QXA_LAWMO *lawmo, const char *name) {
    if (lawmo == nullptr || name == nullptr) return QXA_ERR_INVALID_ARG;
    char item[kItemNameSize];
    uint16_t r = findItem(lawmo, name, item);
    if (r != QXA_ERR_OK) return r;
    OwnedText itemUri(
        QXA_PL_strjoin("/", lawmo->rootUri, kWipeList, item, static_cast<char *>(nullptr)));
    if (!itemUri.ok()) return QXA_ERR_NO_MEMORY;
    // Removes the whole item node with its leaves. If several items share the name, only the first
    // in tree order goes, and a further call is needed for the next.
    r = QXA_Tree_deleteNode(itemUri.get());
    if (r == QXA_ERR_OK) r = QXA_Tree_writeToPersistentStorage();
    return r;
}

// ---- Exec handlers ---------------------------------------------------------------------------

uint16_t QXA_LAWMO_OperationHandler_onExecFullyLock(void *context, const uint8_t *data,
                                                    uint32_t size, const char *correlator) {
    return runOperation(context, QXA_LAWMO_OPERATION_FULLY_LOCK, data, size, correlator);
}

uint16_t QXA_LAWMO_OperationHandler_onExecPartiallyLock(void *context, const uint8_t *data,
                                                        uint32_t size, const char *correlator) {
    return runOperation(context, QXA_LAWMO_OPERATION_PARTIALLY_LOCK, data, size, correlator);
}

uint16_t QXA_LAWMO_OperationHandler_onExecUnLock(void *context, const uint8_t *data, uint32_t size,
                                                 const char *correlator) {
    return runOperation(context, QXA_LAWMO_OPERATION_UNLOCK, data, size, correlator);
}

uint16_t QXA_LAWMO_OperationHandler_onExecFactoryReset(void *context, const uint8_t *data,
                                                       uint32_t size, const char *correlator) {
    return runOperation(context, QXA_LAWMO_OPERATION_FACTORY_RESET, data, size, correlator);
}

uint16_t QXA_LAWMO_OperationHandler_onExecWipe(void *context, const uint8_t *data, uint32_t size,
                                               const char *correlator) {
    return runOperation(context, QXA_LAWMO_OPERATION_WIPE, data, size, correlator);
}

uint16_t QXA_LAWMO_OperationHandler_onOperationComplete(QXA_LAWMO *lawmo, int32_t resultCode,
                                                        int32_t operationType) {
    if (lawmo == nullptr) return QXA_ERR_INVALID_ARG;
    // The code is stored because QXA_LAWMO_SessionController_triggerDMReport takes no result as an
    // argument and reads it back from here.
    const uint16_t written = QXA_PersistentData_writeInt(
        lawmo->persistentData, QXA_LAWMO_VALUE_RESULT_CODE, static_cast<uint32_t>(resultCode));
    if (written != QXA_ERR_OK) {
        QXA_LOG_INFO(kLog, "Failed to write LAWMO result code to PersistentData\n");
    }
    // Factory reset and wipe have no lock state, so State stays as it is for them. The comparison
    // relies on these two types coming after the three lock operations in the numbering.
    if (operationType >= QXA_LAWMO_OPERATION_FACTORY_RESET) return written;
    const uint32_t state = QXA_LAWMO_utl_resultToState(resultCode, operationType);
    // An operation that failed leaves the phone in its earlier state: an UnLock that ends with
    // 1400 does not change the State node.
    if (state == 0) return written;
    OwnedText uri(QXA_LAWMO_utl_getNodeURI(lawmo->rootUri, kState));
    if (!uri.ok()) return QXA_ERR_NO_MEMORY;
    uint16_t r = QXA_Tree_replaceUintValue(uri.get(), state);
    if (r == QXA_ERR_OK) r = QXA_Tree_writeToPersistentStorage();
    return r;
}

// ---- Results and reports ---------------------------------------------------------------------

uint16_t QXA_LAWMO_triggerReportSession(QXA_LAWMO *lawmo, int32_t, int32_t resultCode) {
    QXA_LOG_VERBOSE(kLog, "+QXA_LAWMO_triggerReportSession(%d)\n", static_cast<int>(resultCode));
    if (lawmo == nullptr) return QXA_ERR_INVALID_ARG;
    // This has to come before the report is triggered, since the report reads the result code from
    // the persistent data; in the other order it would send the code of an earlier operation.
    uint16_t r =
        QXA_LAWMO_OperationHandler_onOperationComplete(lawmo, resultCode, lawmo->operationType);
    if (r != QXA_ERR_OK) return r;
    r = QXA_LAWMO_SessionController_triggerDMReport(lawmo);
    QXA_LOG_VERBOSE(kLog, "-QXA_LAWMO_triggerReportSession (result=0x%x)\n", r);
    return r;
}

uint16_t QXA_LAWMO_SessionController_triggerDMReport(QXA_LAWMO *lawmo) {
    if (lawmo == nullptr) return QXA_ERR_INVALID_ARG;
    QXA_PersistentData *h = lawmo->persistentData;
    char *text = nullptr;
    // A correlator may be absent: the report then goes without one.
    (void)QXA_LAWMO_utl_getStringFromPersistentData(QXA_PersistentData_readString,
                                                    QXA_LAWMO_VALUE_CORRELATOR, h, &text);
    OwnedText correlator(text);
    uint32_t resultCode = 0;
    uint32_t type = 0;
    uint16_t r = QXA_PersistentData_readInt(h, QXA_LAWMO_VALUE_RESULT_CODE, &resultCode);
    if (r == QXA_ERR_OK) r = QXA_PersistentData_readInt(h, QXA_LAWMO_VALUE_OPERATION_TYPE, &type);
    // Cleared because the correlator now owns the old pointer. If one of the integer reads failed,
    // the account read is skipped, and account would otherwise take over the same text and free it
    // a second time.
    text = nullptr;
    if (r == QXA_ERR_OK) {
        r = QXA_LAWMO_utl_getStringFromPersistentData(QXA_PersistentData_readString,
                                                      QXA_LAWMO_VALUE_ACCOUNT, h, &text);
    }
    OwnedText account(text);
    if (r != QXA_ERR_OK) return r;
    // The replacement affects only this report; the code in the persistent data stays as it was
    // stored.
    if (!validResultCode(resultCode)) {
        QXA_LOG_WARNING(kLog,
                        "validateResultCode - invalid result code (%d). \t\t\t\t\t\tusing CLLIENT "
                        "ERROR(1400) instead.\n",
                        static_cast<int>(resultCode));
        resultCode = QXA_LAWMO_RESULT_CLIENT_ERROR;
    }
    auto *data = static_cast<QXA_LAWMO_ReportData *>(QXA_UTL_calloc(sizeof(QXA_LAWMO_ReportData)));
    if (data == nullptr) return QXA_ERR_NO_MEMORY;
    // The observer gets nothing but the session context, so the data attached to it has to carry
    // the object whose stored operation is to be reset.
    data->operationType = static_cast<int32_t>(type);
    data->lawmo = lawmo;
    QXA_SessionContext *context = QXA_createSessionContext(QXA_LAWMO_INITIATOR, data);
    if (context == nullptr) {
        QXA_PL_free(data);
        return QXA_ERR_NO_MEMORY;
    }
    // Storage gives an unsigned number, so it is compared before it is cast. A value past Wipe,
    // such as 5, gives no operation and does not index the table.
    const Operation *op =
        type <= QXA_LAWMO_OPERATION_WIPE ? operationOf(static_cast<int32_t>(type)) : nullptr;
    if (op == nullptr) {
        // No operation is stored: there is nothing to report, and the context goes again.
        destroyReportContext(&context);
        return QXA_ERR_STORAGE;
    }
    // The report names the operation node itself as its source, for example
    // root/Operations/FullyLock, which is the node whose Exec it answers.
    OwnedText source(operationUri(lawmo, op->node));
    if (!source.ok()) {
        destroyReportContext(&context);
        return QXA_ERR_NO_MEMORY;
    }
    // When this succeeds, the context and its data are no longer released here: the session uses
    // them, and the observer frees the data when the session leaves its started state.
    r = QXA_triggerReportSession(source.get(), static_cast<int32_t>(resultCode), account.get(),
                                 QXA_LAWMO_ALERT_TYPE, correlator.get(), context);
    if (r != QXA_ERR_OK) destroyReportContext(&context);
    return r;
}

// The comparison is by the text of the initiator name. The observer hears of sessions begun by
// others too, and casting their data to QXA_LAWMO_ReportData would misread it.
int32_t QXA_LAWMO_isSessionInitiator(const QXA_SessionContext *sessionContext) {
    return sessionContext != nullptr && sessionContext->initiatorName != nullptr &&
           strcmp(sessionContext->initiatorName, QXA_LAWMO_INITIATOR) == 0;
}

int32_t QXA_LAWMO_SessionController_sessionStateNotifyCB(int32_t, int32_t sessionState, int16_t,
                                                         uintptr_t, void *wrapper) {
    if (wrapper == nullptr) return 0;
    auto **slot = static_cast<QXA_SessionContext **>(wrapper);
    QXA_SessionContext *context = *slot;
    if (!QXA_LAWMO_isSessionInitiator(context)) return 0;
    auto *data = static_cast<QXA_LAWMO_ReportData *>(context->appData);
    if (data == nullptr || data->lawmo == nullptr) {
        QXA_LOG_WARNING(kLog, "LAWMO: Bad Session Context");
        return 0;
    }
    // The session still needs its data for the notification that ends it.
    if (sessionState == QXA_SESSION_STATE_STARTED) return 0;
    // Only a completed session clears the stored operation. After any other end, the correlator,
    // type, account and result code stay in storage, so the report can be triggered again from
    // them.
    if (sessionState == QXA_SESSION_STATE_COMPLETE) resetOperationContext(data->lawmo);
    QXA_PL_free(data);
    // Clearing the pointer makes a further notification for the same context stop at the null
    // check above, where it would otherwise use and free the data again.
    context->appData = nullptr;
    return 0;
}

}  // extern "C"
