/*
 * State-machine framework: values, events, the declaration interface and the declaration dump.
 *
 * The declaration functions build a DMA_SmDeclaration from element lists passed by value in
 * variable argument lists. Faults in a declaration are logged and the declaration goes on with
 * what could be built; only a missing transition or state record makes a declaration function
 * fail. The run time (dma_engine.cc) copies what it needs, after which the declaration is freed.
 */
#include "dm/dma/core/dma_sm.h"

#include <android/log.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "dm/dma/core/dma_engine.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// For log messages only: a null state name stands for the global state.
const char *stateLabel(const char *name) { return name != nullptr ? name : "Global"; }

// The builders below rely on the zeroed block: links and pointers start null, flags clear and
// event ids 0, so a half-built record can go straight to the matching free function.
void *zalloc(size_t size) {
    void *block = QXA_PL_malloc(size);
    if (block != nullptr) {
        memset(block, 0, size);
    }
    return block;
}

// The text must not be null; callers test it or pass "" in its place. The copy includes the
// terminator and belongs to the caller.
char *dupText(const char *text) {
    size_t length = strlen(text);
    char *copy = static_cast<char *>(QXA_PL_malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length + 1);
    }
    return copy;
}

/* Compares state names as the framework knows them: by their first DMA_MAX_STATE_NAME characters;
 * the global state (null) equals only itself. */
bool sameStateName(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    // The cut-off matches the truncation in findOrAddState, so passing the same overlong name
    // again finds the record that holds its shortened copy.
    return strncmp(a, b, DMA_MAX_STATE_NAME) == 0;
}

// Walking the addresses of the links treats an empty list like any other: the caller's head
// pointer is then the link that gets set. The new value's own next must already be null, or its
// followers join the list too.
void appendValue(DMA_Value **list, DMA_Value *value) {
    while (*list != nullptr) {
        list = &(*list)->next;
    }
    *list = value;
}

/* Value elements of a parameter list into a new list with id 0, in order. */
DMA_Value *paramsFromElements(const DMA_ValueElement *elements, size_t count) {
    DMA_Value *params = nullptr;
    for (size_t i = 0; i < count; ++i) {
        // A value that cannot be built is logged by dma_valueFromElement and skipped, so the
        // parameters after it move up one place.
        DMA_Value *value = dma_valueFromElement(elements[i], 0);
        if (value != nullptr) {
            appendValue(&params, value);
        }
    }
    return params;
}

// The action owns a copy of its name and of its parameters, text and bytes included, so the
// caller's strings and element array may go away afterwards. A null name is stored as "", which
// lets the dump and the copy functions count on a name.
DMA_Action *newAction(const char *name, DMA_ActionFunc function, const DMA_ValueElement *elements,
                      size_t count) {
    DMA_Action *action = static_cast<DMA_Action *>(zalloc(sizeof(DMA_Action)));
    if (action == nullptr) {
        return nullptr;
    }
    action->name = dupText(name != nullptr ? name : "");
    if (action->name == nullptr) {
        QXA_PL_free(action);
        return nullptr;
    }
    action->function = function;
    action->params = paramsFromElements(elements, count);
    return action;
}

// Looks the state up by name and appends a new one if there is none, so repeated declarations for
// one state gather in a single record and states keep the order of their first mention. When the
// search fails, link already addresses the empty end of the list.
DMA_StateDeclaration *findOrAddState(DMA_SmDeclaration *sm, const char *name) {
    DMA_StateDeclaration **link = &sm->states;
    for (; *link != nullptr; link = &(*link)->next) {
        if (sameStateName((*link)->name, name)) {
            return *link;
        }
    }
    DMA_StateDeclaration *state =
        static_cast<DMA_StateDeclaration *>(zalloc(sizeof(DMA_StateDeclaration)));
    if (state == nullptr) {
        return nullptr;
    }
    // Looking one character past the maximum is enough to tell an overlong name from one of
    // exactly the maximum length, which is not cut.
    if (name != nullptr && strnlen(name, DMA_MAX_STATE_NAME + 1) > DMA_MAX_STATE_NAME) {
        memcpy(state->nameBuf, name, DMA_MAX_STATE_NAME);
        state->nameBuf[DMA_MAX_STATE_NAME] = '\0';
        // The name points into the record itself, so the record must stay where it is: a bytewise
        // copy would still refer to the first one's buffer.
        state->name = state->nameBuf;
    } else {
        // Names that fit are borrowed, not copied. The string must outlive the declaration, and
        // freeStates does not release it.
        state->name = name;
    }
    *link = state;
    return state;
}

void freeEventRef(DMA_EventRef *ref) {
    DMA_freeValues(ref->refs);
    ref->refs = nullptr;
    // Id 0 means that there is no event, so after a failed build a later goto element of the same
    // kind can still fill the slot.
    ref->id = 0;
}

// Frees the whole chain from this result on. targetName is left alone because it is borrowed from
// the declaring code.
void freeResults(DMA_ActionResult *result) {
    while (result != nullptr) {
        DMA_ActionResult *next = result->next;
        DMA_freeValues(result->updates);
        freeEventRef(&result->uiEvent);
        freeEventRef(&result->sendEvent);
        QXA_PL_free(result);
        result = next;
    }
}

// The state's name needs no release: it is either borrowed or part of the record.
void freeStates(DMA_StateDeclaration *state) {
    while (state != nullptr) {
        DMA_StateDeclaration *next = state->next;
        DMA_freeAction(state->timeout);
        DMA_freeTransitions(state->transitions);
        QXA_PL_free(state);
        state = next;
    }
}

/* Frees what the goto elements of a type-5 element own: their event-id lists and the copy. */
void freeGotoCopy(DMA_DeclareElement *gotos, size_t count) {
    if (gotos == nullptr) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        // Only the two event elements own something, the id list in b. Text and bytes that other
        // goto elements point to belong to the declaring code.
        if (gotos[i].type == DMA_EL_GOTO_UI_EVENT || gotos[i].type == DMA_EL_GOTO_SEND_EVENT) {
            QXA_PL_free(reinterpret_cast<int *>(gotos[i].b));
        }
    }
    QXA_PL_free(gotos);
}

/* Frees what an element of a transition list owns (the copies of types 4 and 5, the id list of
 * a misplaced event element). */
void freeElementCopies(DMA_DeclareElement &element) {
    if (element.type == DMA_EL_ACTION) {
        QXA_PL_free(reinterpret_cast<DMA_ValueElement *>(element.d));
    } else if (element.type == DMA_EL_GO) {
        freeGotoCopy(reinterpret_cast<DMA_DeclareElement *>(element.b),
                     static_cast<size_t>(element.c));
    } else if (element.type == DMA_EL_GOTO_UI_EVENT || element.type == DMA_EL_GOTO_SEND_EVENT) {
        /* A goto element out of place still owns its id list. */
        QXA_PL_free(reinterpret_cast<int *>(element.b));
    }
    // Marking the element invalid keeps a second call from freeing the same copies again.
    element.type = DMA_EL_INVALID;
}

/* One reference value per id of a 0-terminated list: VarCopyFromSm, id and integer the id. */
bool buildEventRef(DMA_EventRef *ref, int eventId, const int *ids) {
    // The id is set before the list is read, so an event without ids still counts as present. A
    // null list means an event without values.
    ref->id = eventId;
    for (const int *id = ids; id != nullptr && *id != 0; ++id) {
        // For the list {40, 41, 0} this makes two references: id 40 copying machine variable 40,
        // and id 41 copying variable 41. A variable therefore keeps its id in the event.
        DMA_Value *value = DMA_allocVarInt(*id, *id);
        if (value == nullptr) {
            // The references built so far stay attached to ref; fillResult releases them through
            // freeEventRef.
            return false;
        }
        value->flags = VarCopyFromSm;
        appendValue(&ref->refs, value);
    }
    return true;
}

/* Builds an action result from its goto elements; false when an allocation fault occurred. */
bool fillResult(DMA_ActionResult *result, const DMA_DeclareElement *gotos, size_t count) {
    bool ok = true;
    // A separate flag is needed because the first goto state may have a null name, which
    // targetName alone could not tell from no goto state at all.
    bool haveState = false;
    for (size_t i = 0; i < count; ++i) {
        const DMA_DeclareElement &el = gotos[i];
        switch (el.type) {
            case DMA_EL_GOTO_STATE:
                if (haveState) {
                    DMA_LOGW(
                        "Adding transition goto element with more than one goto state, taking "
                        "only the first");
                } else {
                    result->targetName = reinterpret_cast<const char *>(el.a);
                    haveState = true;
                }
                break;
            case DMA_EL_GOTO_VAR:
            case DMA_EL_GOTO_ADD_VAR:
            case DMA_EL_GOTO_OR_VAR:
            case DMA_EL_GOTO_AND_NOT_VAR: {
                // Undoes the packing of gotoUpdate: a holds the variable id and b, c, d hold the
                // value element's three fields. DMA_Declare_gotoAddVar(5, integer 3) arrives as a
                // = 5, b = DMA_EL_VAL_INT, c = 3, d = 0 and becomes a value with id 5, integer 3
                // and VarAddValue.
                DMA_ValueElement valueElement = {el.b, el.c, el.d};
                DMA_Value *update = dma_valueFromElement(valueElement, static_cast<int>(el.a));
                if (update == nullptr) {
                    ok = false;
                    // This leaves the switch, not the loop: the failed update is left out and the
                    // remaining elements are still handled.
                    break;
                }
                // The operation is added to the flags, not assigned, because the value may already
                // carry a source flag such as VarCopyFromEvent or ActionReturnValue.
                if (el.type == DMA_EL_GOTO_ADD_VAR) {
                    update->flags |= VarAddValue;
                } else if (el.type == DMA_EL_GOTO_OR_VAR) {
                    update->flags |= VarOrValue;
                } else if (el.type == DMA_EL_GOTO_AND_NOT_VAR) {
                    update->flags |= VarAndNotValue;
                }
                // Updates are put in front, so the list runs backwards: updates declared for
                // variables 1, 2, 3 are stored as 3, 2, 1. Event references, in contrast, keep
                // their order.
                update->next = result->updates;
                result->updates = update;
                break;
            }
            case DMA_EL_GOTO_UI_EVENT:
            case DMA_EL_GOTO_SEND_EVENT: {
                bool isUi = el.type == DMA_EL_GOTO_UI_EVENT;
                DMA_EventRef *ref = isUi ? &result->uiEvent : &result->sendEvent;
                // A non-zero id marks the slot as taken. The id list of the surplus element is not
                // lost: addResult frees it together with the goto copy.
                if (ref->id != 0) {
                    if (isUi) {
                        DMA_LOGW(
                            "Adding transition goto element with more than one UI event, taking "
                            "only the first");
                    } else {
                        DMA_LOGW(
                            "Adding transition goto element with more than one send event, "
                            "taking only the first");
                    }
                    break;
                }
                if (!buildEventRef(ref, static_cast<int>(el.a),
                                   reinterpret_cast<const int *>(el.b))) {
                    freeEventRef(ref);
                    DMA_LOGE(isUi ? "Error allocating UI event" : "Error allocating send event");
                    ok = false;
                }
                break;
            }
            default:
                break;
        }
    }
    return ok;
}

/* Collects variable-argument elements up to (not including) the end type. */
template <typename Element>
std::vector<Element> collect(va_list args, DMA_Word endType) {
    std::vector<Element> elements;
    for (;;) {
        // No count is passed, so the end element is the only thing that stops the reading; without
        // it the loop would run past the arguments. After this function has read from args, the
        // caller may only call va_end on it.
        Element element = va_arg(args, Element);
        if (element.type == endType) {
            break;
        }
        elements.push_back(element);
    }
    return elements;
}

/* A malloc'd copy of the elements (null for none or when out of memory). */
template <typename Element>
Element *copyElements(const std::vector<Element> &elements, bool *failed) {
    *failed = false;
    // Null is returned both for an empty list and for a lack of memory; only *failed tells them
    // apart.
    if (elements.empty()) {
        return nullptr;
    }
    Element *copy = static_cast<Element *>(QXA_PL_malloc(elements.size() * sizeof(Element)));
    if (copy == nullptr) {
        *failed = true;
        return nullptr;
    }
    // The copy is bytewise, so pointers inside the elements are shared with the vector. Ownership
    // of event-id lists passes to the copy, and the vector's elements must not free them.
    memcpy(copy, elements.data(), elements.size() * sizeof(Element));
    return copy;
}

// Turns one DMA_EL_GO element into a result of the transition. It consumes the element: the goto
// copy is freed here on success, on a duplicate code and on lack of memory alike, so the caller
// must not free it.
void addResult(DMA_SmDeclaration *sm, DMA_StateDeclaration *state, DMA_Transition *transition,
               DMA_DeclareElement &element) {
    int code = static_cast<int>(element.a);
    const DMA_DeclareElement *gotos = reinterpret_cast<const DMA_DeclareElement *>(element.b);
    size_t count = static_cast<size_t>(element.c);
    DMA_ActionResult *result = static_cast<DMA_ActionResult *>(zalloc(sizeof(DMA_ActionResult)));
    bool ok = result != nullptr;
    if (result != nullptr) {
        result->code = code;
        // Only the target's name is known during declaration; -1 marks that no state index has
        // been assigned.
        result->targetIndex = -1;
        ok = fillResult(result, gotos, count);
    }
    // Safe only after fillResult has duplicated the values it needs. The target name stays valid
    // because it points to the declaring code's string, not into the goto copy. The pointer gotos
    // must not be used from here on.
    freeElementCopies(element);
    // A fault inside the gotos is logged, but the result is still linked with the parts that could
    // be built. Only a missing record ends the function early.
    if (!ok) {
        DMA_LOGE("SM %s, state %s, transition %d. Error allocating goto with ret value %d",
                 sm->name, stateLabel(state->name), transition->number, code);
    }
    if (result == nullptr) {
        return;
    }
    // Finds the place that keeps results in ascending order of code: adding 1 to a list with 0 and
    // 2 gives 0, 1, 2. DMA_Declare_addTransition relies on this order for its check of codes other
    // than 0.
    DMA_ActionResult **link = &transition->results;
    while (*link != nullptr && (*link)->code < code) {
        link = &(*link)->next;
    }
    // Each code occurs once in the list, and the first declaration wins; the newcomer is freed
    // with everything it owns.
    if (*link != nullptr && (*link)->code == code) {
        DMA_LOGW(
            "SM %s, state %s, transition %d. GOTO having duplicate return value of %d, "
            "skipping",
            sm->name, stateLabel(state->name), transition->number, code);
        freeResults(result);
        return;
    }
    result->next = *link;
    *link = result;
}

// Grows the 0-terminated id list by one. The list has no stored length, so it is counted and
// rebuilt each time: {10, 20, 0} with 30 gives count 2, a block of four ints and {10, 20, 30, 0}.
bool appendEventId(DMA_Transition *transition, int eventId) {
    size_t count = 0;
    while (transition->eventIds != nullptr && transition->eventIds[count] != 0) {
        ++count;
    }
    int *ids = static_cast<int *>(QXA_PL_malloc((count + 2) * sizeof(int)));
    if (ids == nullptr) {
        return false;
    }
    if (count > 0) {
        memcpy(ids, transition->eventIds, count * sizeof(int));
    }
    ids[count] = eventId;
    ids[count + 1] = 0;
    // The old list goes only after the new one is filled, so a false result leaves the transition
    // with its earlier events.
    QXA_PL_free(transition->eventIds);
    transition->eventIds = ids;
    return true;
}

/* ---- Dump ---------------------------------------------------------------------------------- */

int g_dumpIndent = 0;

// Returns the tail of one constant run of blanks, two per level, so nothing is allocated: at level
// 3 it points to the last six blanks. Levels deeper than the run are shown at its full width.
const char *indent() {
    static const char blanks[] = "                                                            ";
    int width = g_dumpIndent * 2;
    int max = static_cast<int>(sizeof(blanks) - 1);
    return blanks + (max - (width < max ? width : max));
}

// Every openTag needs a closeTag with the same tag: the level is shared by the whole dump, and a
// missing close would shift all later lines.
void openTag(const char *tag) {
    printf("%s<%s>\n", indent(), tag);
    ++g_dumpIndent;
}

void closeTag(const char *tag) {
    // The level drops before printing so that the closing tag lines up with its opening tag.
    --g_dumpIndent;
    printf("%s</%s>\n", indent(), tag);
}

void emptyTag(const char *tag) { printf("%s<%s/>\n", indent(), tag); }
void textTag(const char *tag, const char *text) {
    printf("%s<%s>%s</%s>\n", indent(), tag, text != nullptr ? text : "", tag);
}
void intTag(const char *tag, int value) { printf("%s<%s>%d</%s>\n", indent(), tag, value, tag); }
void hexTag(const char *tag, int value) {
    // %x takes an unsigned argument, so a negative id is shown by its bit pattern, -1 as
    // 0xffffffff.
    printf("%s<%s>%#x</%s>\n", indent(), tag, static_cast<unsigned>(value), tag);
}

// Compares the whole flags word, not single bits, so a combination of flags has no name and gives
// null.
const char *flagName(int flags) {
    switch (flags) {
        case Var:
            return "Var";
        case PersistentVar:
            return "PersistentVar";
        case VarCopyFromEvent:
            return "VarCopyFromEvent";
        case VarCopyFromSm:
            return "VarCopyFromSm";
        case VarAddValue:
            return "VarAddValue";
        case VarOrValue:
            return "VarOrValue";
        case VarAndNotValue:
            return "VarAndNotValue";
        case TempVar:
            return "TempVar";
        case ActionReturnValue:
            return "ActionReturnValue";
        default:
            return nullptr;
    }
}

void dumpValues(const DMA_Value *value) {
    for (; value != nullptr; value = value->next) {
        const char *tag = flagName(value->flags);
        // Values with combined flags are logged and left out of the dump. An update that adds a
        // value copied from an event, for example, carries both VarAddValue and VarCopyFromEvent
        // and ends up here.
        if (tag == nullptr) {
            DMA_LOGE("ERROR, more than one flag: %d", value->flags);
            continue;
        }
        openTag(tag);
        // A return-value entry is printed without its id.
        if (value->flags != ActionReturnValue) {
            intTag("Id", value->id);
        }
        // In a reference the integer is the id of the variable to copy from, not a value, hence
        // the separate tag. A byte string gets neither tag, only its id.
        bool reference = (value->flags & (VarCopyFromEvent | VarCopyFromSm)) != 0;
        if (reference && value->kind == DMA_KIND_INT) {
            intTag("FromId", value->value.integer);
        } else if (value->kind == DMA_KIND_INT) {
            intTag("Int", value->value.integer);
        } else if (value->kind == DMA_KIND_STR) {
            textTag("String", value->value.text);
        }
        closeTag(tag);
    }
}

// The caller picks both tags because timeouts share this layout with transition actions but name
// the function under "ActionName".
void dumpAction(const char *tag, const char *nameTag, const DMA_Action *action) {
    openTag(tag);
    textTag(nameTag, action->name);
    if (action->params != nullptr) {
        openTag("Params");
        dumpValues(action->params);
        closeTag("Params");
    }
    closeTag(tag);
}

void dumpEventRef(const char *tag, const DMA_EventRef &ref) {
    if (ref.id == 0) {
        return;
    }
    openTag(tag);
    intTag("MsgId", ref.id);
    dumpValues(ref.refs);
    closeTag(tag);
}

void dumpTransition(const DMA_Transition *transition) {
    // A transition without an event list is an immediate one, which is why the list pointer and
    // not its length decides here.
    const char *tag = transition->eventIds != nullptr ? "Transition" : "ImmediateTransition";
    openTag(tag);
    intTag("Id", transition->number);
    if (transition->filter != nullptr) {
        openTag("Filter");
        dumpValues(transition->filter);
        closeTag("Filter");
    }
    for (const int *id = transition->eventIds; id != nullptr && *id != 0; ++id) {
        hexTag("MsgId", *id);
    }
    if (transition->action != nullptr) {
        dumpAction("Action", "Name", transition->action);
    }
    if (transition->results != nullptr) {
        openTag("ActionResults");
        for (const DMA_ActionResult *r = transition->results; r != nullptr; r = r->next) {
            // Results are written flat: the target, updates and events that follow a Result tag
            // belong to it until the next Result tag.
            intTag("Result", r->code);
            if (r->targetName != nullptr) {
                textTag("ToState", r->targetName);
            }
            dumpValues(r->updates);
            dumpEventRef("UiEvent", r->uiEvent);
            dumpEventRef("SendEvent", r->sendEvent);
        }
        closeTag("ActionResults");
    }
    closeTag(tag);
}

}  // namespace

extern "C" {

/* ---- Log ----------------------------------------------------------------------------------- */

void dma_log(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    __android_log_vprint(priority, "DMA", format, args);
    va_end(args);
}

/* ---- Values and events --------------------------------------------------------------------- */

DMA_Value *DMA_allocVarInt(int id, int32_t integer) {
    // The caller owns the value. DMA_freeValue alone would release only its contents;
    // DMA_freeValues also releases the record.
    DMA_Value *value = static_cast<DMA_Value *>(zalloc(sizeof(DMA_Value)));
    if (value != nullptr) {
        DMA_setVarInt(value, id, integer);
    }
    return value;
}

DMA_Value *DMA_allocVarStr(int id, const char *text) {
    DMA_Value *value = static_cast<DMA_Value *>(zalloc(sizeof(DMA_Value)));
    if (value != nullptr && DMA_setVarStr(value, id, text) != 0) {
        // Releasing the record is enough here, because a failed DMA_setVarStr leaves no text
        // behind.
        QXA_PL_free(value);
        value = nullptr;
    }
    return value;
}

DMA_Value *DMA_allocVarBin(int id, const void *data, int32_t length) {
    DMA_Value *value = static_cast<DMA_Value *>(zalloc(sizeof(DMA_Value)));
    if (value != nullptr && DMA_setVarBin(value, id, data, length) != 0) {
        QXA_PL_free(value);
        value = nullptr;
    }
    return value;
}

// The setters for integers, strings and byte strings overwrite the contents without releasing what
// was there, and leave flags and next unchanged. A value that already owns text or bytes must go
// through DMA_freeValue before it is set again.
int DMA_setVarInt(DMA_Value *value, int id, int32_t integer) {
    if (value == nullptr) {
        return -1;
    }
    value->id = id;
    value->kind = DMA_KIND_INT;
    value->value.integer = integer;
    return 0;
}

int DMA_setVarStr(DMA_Value *value, int id, const char *text) {
    if (value == nullptr) {
        return -1;
    }
    value->id = id;
    value->kind = DMA_KIND_STR;
    // Cleared before the copy is tried, so the value is a valid string without text if memory runs
    // out.
    value->value.text = nullptr;
    // Empty text is stored as no text at all, so readers must expect a null pointer where "" was
    // given.
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    value->value.text = dupText(text);
    return value->value.text != nullptr ? 0 : -1;
}

int DMA_setVarBin(DMA_Value *value, int id, const void *data, int32_t length) {
    // A negative length is refused before anything is written, so the value then keeps its earlier
    // contents.
    if (value == nullptr || length < 0) {
        return -1;
    }
    value->id = id;
    value->kind = DMA_KIND_BIN;
    value->value.size = length;
    value->data = nullptr;
    // Null data is accepted and leaves a byte string that has a length but no bytes. Readers
    // therefore have to check data as well as size.
    if (data == nullptr) {
        return 0;
    }
    if (length == 0) {
        return -1; /* no zero-sized copy */
    }
    value->data = static_cast<unsigned char *>(QXA_PL_malloc(static_cast<size_t>(length)));
    if (value->data == nullptr) {
        return -1;
    }
    memcpy(value->data, data, static_cast<size_t>(length));
    return 0;
}

int DMA_setVarRet(DMA_Value *value, int id) {
    if (value == nullptr) {
        return -1;
    }
    value->id = id;
    value->kind = DMA_KIND_INT;
    value->value.integer = 0;
    // Unlike the other setters this one replaces the flags: they are what marks the integer as a
    // placeholder for the action's return value.
    value->flags = ActionReturnValue;
    return 0;
}

// Makes a deep copy with its own text or bytes. With keepIdentity non-zero the destination keeps
// its id, kind and flags; since the contents follow the source's kind, both values must then be of
// the same kind. Earlier contents of the destination are overwritten, not released.
int DMA_copyValue(DMA_Value *destination, const DMA_Value *source, int keepIdentity) {
    if (destination == nullptr || source == nullptr) {
        return -1;
    }
    if (keepIdentity == 0) {
        destination->id = source->id;
        destination->kind = source->kind;
        destination->flags = source->flags;
    }
    // The copy is always detached. To replace a value inside a list, the caller must save the link
    // beforehand and put it back.
    destination->next = nullptr;
    switch (source->kind) {
        case DMA_KIND_INT:
            destination->value.integer = source->value.integer;
            destination->data = nullptr;
            return 0;
        case DMA_KIND_STR:
            destination->data = nullptr;
            destination->value.text = nullptr;
            if (source->value.text != nullptr) {
                destination->value.text = dupText(source->value.text);
                // On failure the destination's text is already null, so it can still be freed in
                // the normal way.
                if (destination->value.text == nullptr) {
                    return -1;
                }
            }
            return 0;
        case DMA_KIND_BIN:
            destination->value.size = source->value.size;
            destination->data = nullptr;
            // The size is copied even when there are no bytes, which keeps the form that
            // DMA_setVarBin gives to null data.
            if (source->data != nullptr && source->value.size > 0) {
                size_t size = static_cast<size_t>(source->value.size);
                destination->data = static_cast<unsigned char *>(QXA_PL_malloc(size));
                if (destination->data == nullptr) {
                    return -1;
                }
                memcpy(destination->data, source->data, size);
            }
            return 0;
        default:
            return -1;
    }
}

// Copies in order by keeping the address of the last link. The list ends before the first value
// that cannot be copied, so after a failure the result is a shorter but properly terminated list.
DMA_Value *DMA_dupVals(const DMA_Value *list) {
    DMA_Value *head = nullptr;
    DMA_Value **tail = &head;
    for (; list != nullptr; list = list->next) {
        DMA_Value *copy = static_cast<DMA_Value *>(zalloc(sizeof(DMA_Value)));
        if (copy == nullptr) {
            break;
        }
        if (DMA_copyValue(copy, list, 0) != 0) {
            QXA_PL_free(copy);
            break;
        }
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

// Releases the contents only; the record itself may be part of an array or be used again, and
// freeing it is up to the caller.
void DMA_freeValue(DMA_Value *value) {
    if (value == nullptr) {
        return;
    }
    if (value->kind == DMA_KIND_STR) {
        QXA_PL_free(value->value.text);
        value->value.text = nullptr;
    }
    // Done for each kind, so integers and strings must keep data null. The pointers are cleared
    // afterwards so that a second call does not release them twice.
    QXA_PL_free(value->data);
    value->data = nullptr;
}

void DMA_freeValues(DMA_Value *list) {
    while (list != nullptr) {
        // The link is read before the record goes. Given a value from the middle of a list, this
        // frees that value and its followers, and the value before it keeps a dangling link.
        DMA_Value *next = list->next;
        DMA_freeValue(list);
        QXA_PL_free(list);
        list = next;
    }
}

void DMA_freeEvent(DMA_Event *event) {
    if (event == nullptr) {
        return;
    }
    // All values in the event's list go with it, so a value that is to survive must be unlinked or
    // copied first.
    DMA_freeValues(event->values);
    QXA_PL_free(event);
}

void DMA_logEventVars(const DMA_Event *event) {
    if (event == nullptr) {
        return;
    }
    DMA_LOGI("Event name=%s, id=%#x%s", dma_eventIdName(event->id),
             static_cast<unsigned>(event->id),
             event->values != nullptr ? ", variables:" : " without variables");
    int number = 1;
    // The number is the value's position in the list, starting at 1. For byte strings only the
    // size is logged, not the bytes.
    for (const DMA_Value *v = event->values; v != nullptr; v = v->next, ++number) {
        const char *name = dma_varIdName(v->id);
        if (v->kind == DMA_KIND_INT) {
            DMA_LOGI("int variable(#%d): %s=%d", number, name, v->value.integer);
        } else if (v->kind == DMA_KIND_STR) {
            DMA_LOGI("str variable(#%d): %s=%s", number, name,
                     v->value.text != nullptr ? v->value.text : "<NULL>");
        } else {
            DMA_LOGI("bin variable(#%d): %s(size=%d)", number, name, v->value.size);
        }
    }
}

/* ---- Declaration --------------------------------------------------------------------------- */

DMA_Value *dma_valueFromElement(DMA_ValueElement element, int id) {
    // Turns a value element into a list value with its own copy of text or bytes. It is used for
    // parameters, with id 0, and for variables and updates, with their variable id. The zeroed
    // record gives the value no flags unless a case below sets them.
    DMA_Value *value = static_cast<DMA_Value *>(zalloc(sizeof(DMA_Value)));
    if (value == nullptr) {
        DMA_LOGE("Error allocating value set");
        return nullptr;
    }
    int result = 0;
    switch (element.type) {
        case DMA_EL_VAL_EVT:
            // a is the id of the variable to read, kept in the integer field; the flag tells a
            // reference from a plain number. With id 5 and a = 9 the value means: variable 5 takes
            // variable 9 of the event. The next case does the same for the machine's variables.
            DMA_setVarInt(value, id, static_cast<int32_t>(element.a));
            value->flags = VarCopyFromEvent;
            break;
        case DMA_EL_VAL_SM:
            DMA_setVarInt(value, id, static_cast<int32_t>(element.a));
            value->flags = VarCopyFromSm;
            break;
        case DMA_EL_VAL_RET:
            DMA_setVarRet(value, id);
            break;
        case DMA_EL_VAL_INT:
            DMA_setVarInt(value, id, static_cast<int32_t>(element.a));
            break;
        case DMA_EL_VAL_STR:
            result = DMA_setVarStr(value, id, reinterpret_cast<const char *>(element.a));
            break;
        case DMA_EL_VAL_BIN:
            // A byte string is the one element that needs both fields, the length in a and the
            // address in b.
            result = DMA_setVarBin(value, id, reinterpret_cast<const void *>(element.b),
                                   static_cast<int32_t>(element.a));
            break;
        default:
            value->id = id;
            value->kind = DMA_KIND_UNSET;
            break;
    }
    if (result != 0) {
        DMA_LOGE("Error setting value");
        DMA_freeValue(value);
        QXA_PL_free(value);
        return nullptr;
    }
    return value;
}

DMA_SmDeclaration *DMA_initSM(const char *name, int flags) {
    DMA_SmDeclaration *sm = static_cast<DMA_SmDeclaration *>(zalloc(sizeof(DMA_SmDeclaration)));
    if (sm != nullptr) {
        // Only the pointer is kept, so the name must outlive the declaration;
        // DMA_freeSmDeclaration does not free it.
        sm->name = name;
        sm->flags = flags;
    }
    return sm;
}

int DMA_Declare_stateVar(DMA_SmDeclaration *sm, int varId, DMA_ValueElement valueElement,
                         int flags) {
    if (sm == nullptr) {
        return -1;
    }
    // A declared variable needs a literal starting value. References and the return value are
    // refused, as there is no event or action to take them from at declaration time.
    if (valueElement.type != DMA_EL_VAL_INT && valueElement.type != DMA_EL_VAL_STR &&
        valueElement.type != DMA_EL_VAL_BIN) {
        DMA_LOGE("Couldn't declare variable %d, doesn't have a valid value", varId);
        return -1;
    }
    DMA_Value *value = dma_valueFromElement(valueElement, varId);
    if (value == nullptr) {
        return -1;
    }
    value->flags |= flags;
    // Variables are put in front, so the list holds them in reverse order of declaration.
    value->next = sm->vars;
    sm->vars = value;
    return 0;
}

// Adds one transition from elements in almost free order, ended by a DMA_EL_LIST_END element. The
// state is looked up first, wherever it stands, because the transition must hang on it; the rest
// is handled in the order given. The call takes over all copies owned by the elements, also when
// it fails.
int DMA_Declare_addTransition(DMA_SmDeclaration *sm, DMA_DeclareElement element, ...) {
    std::vector<DMA_DeclareElement> elements;
    // If the first element already ends the list there are no further arguments to read, and
    // va_arg must not be called.
    if (element.type != DMA_EL_LIST_END) {
        elements.push_back(element);
        va_list args;
        va_start(args, element);
        std::vector<DMA_DeclareElement> rest = collect<DMA_DeclareElement>(args, DMA_EL_LIST_END);
        va_end(args);
        elements.insert(elements.end(), rest.begin(), rest.end());
    }
    // Checked only after the arguments were collected, because the elements own heap copies that
    // must be released even without a declaration to put them in.
    if (sm == nullptr) {
        for (DMA_DeclareElement &el : elements) {
            freeElementCopies(el);
        }
        return -1;
    }

    /* First pass: the state. */
    const char *stateName = nullptr;
    bool haveState = false;
    for (const DMA_DeclareElement &el : elements) {
        // The first state element wins. Without one, stateName stays null and the transition goes
        // to the global state.
        if (el.type == DMA_EL_STATE && !haveState) {
            stateName = reinterpret_cast<const char *>(el.a);
            haveState = true;
        }
    }
    DMA_StateDeclaration *state = findOrAddState(sm, stateName);
    DMA_Transition *transition =
        state != nullptr ? static_cast<DMA_Transition *>(zalloc(sizeof(DMA_Transition))) : nullptr;
    // Nothing has been taken from the elements yet, so all their copies are freed here. A state
    // that was just added stays in the declaration.
    if (transition == nullptr) {
        for (DMA_DeclareElement &el : elements) {
            freeElementCopies(el);
        }
        return -1;
    }
    // Numbers start at 1 within each state and follow the order of declaration: a third transition
    // for a state gets 3. The loop also leaves link at the end of the list.
    int number = 1;
    DMA_Transition **link = &state->transitions;
    for (; *link != nullptr; link = &(*link)->next) {
        ++number;
    }
    transition->number = number;
    *link = transition;

    // The warning for surplus states has to wait until the transition's number is known, hence
    // this extra loop.
    bool firstState = true;
    for (const DMA_DeclareElement &el : elements) {
        if (el.type != DMA_EL_STATE) {
            continue;
        }
        if (!firstState) {
            DMA_LOGW(
                "SM: %s, state: %s, transition %d contains more than one state declaration: "
                "%s, taking only the first one",
                sm->name, stateLabel(state->name), number,
                stateLabel(reinterpret_cast<const char *>(el.a)));
        }
        firstState = false;
    }

    /* Second pass: everything else, in order. */
    for (DMA_DeclareElement &el : elements) {
        switch (el.type) {
            case DMA_EL_INVALID:
            case DMA_EL_STATE:
            case DMA_EL_LIST_END:
                break;
            case DMA_EL_IF_VAR: {
                // The filter holds the variable id and the integer to compare it with. Several
                // conditions are kept in the order written.
                DMA_Value *filter =
                    DMA_allocVarInt(static_cast<int>(el.a), static_cast<int32_t>(el.b));
                if (filter == nullptr) {
                    DMA_LOGE("SM: %s, state: %s, transition %d. Error allocating filter", sm->name,
                             stateLabel(state->name), number);
                } else {
                    appendValue(&transition->filter, filter);
                }
                break;
            }
            case DMA_EL_EVENT:
                if (!appendEventId(transition, static_cast<int>(el.a))) {
                    DMA_LOGE("SM: %s, state: %s, transition %d. Error allocating event", sm->name,
                             stateLabel(state->name), number);
                }
                break;
            case DMA_EL_ACTION:
                // The test looks at the built action, so if building the first one failed, a later
                // action element takes its place.
                if (transition->action != nullptr) {
                    DMA_LOGW(
                        "SM: %s, state: %s, transition %d contains more than one do actions, "
                        "taking only the first one",
                        sm->name, stateLabel(state->name), number);
                } else {
                    transition->action = newAction(reinterpret_cast<const char *>(el.b),
                                                   reinterpret_cast<DMA_ActionFunc>(el.a),
                                                   reinterpret_cast<const DMA_ValueElement *>(el.d),
                                                   static_cast<size_t>(el.c));
                }
                // newAction has made its own parameter list, so the element's array is freed both
                // when it was used and when the action was surplus.
                freeElementCopies(el);
                break;
            case DMA_EL_GO:
                addResult(sm, state, transition, el);
                break;
            default:
                // Goto elements written directly in the transition land here; a misplaced event
                // element still has its id list released.
                DMA_LOGE("SM %s, state %s, transition %d. has invalid type of %d", sm->name,
                         stateLabel(state->name), number, static_cast<int>(el.type));
                freeElementCopies(el);
                break;
        }
    }

    // Results are sorted and their codes are unique, so a non-zero first code or any second entry
    // proves that a code other than 0 was declared. Without an action there is no return value
    // that could select it. This only warns; the transition stays.
    if (transition->action == nullptr && transition->results != nullptr &&
        (transition->results->code != 0 || transition->results->next != nullptr)) {
        DMA_LOGW(
            "SM: %s, state: %s, transition %d don't have an action, but defines goto for a "
            "value different than 0",
            sm->name, stateLabel(state->name), number);
    }
    return 0;
}

int DMA_Declare_setStateTimeout(DMA_SmDeclaration *sm, const char *stateName,
                                const char *actionName, DMA_ActionFunc function, ...) {
    va_list args;
    va_start(args, function);
    // Read before sm is checked. These elements own no heap copies, so the early return below has
    // nothing to release.
    std::vector<DMA_ValueElement> params = collect<DMA_ValueElement>(args, DMA_EL_VAL_NONE);
    va_end(args);
    if (sm == nullptr) {
        return -1;
    }
    DMA_StateDeclaration *state = findOrAddState(sm, stateName);
    if (state == nullptr) {
        return -1;
    }
    // The new action is built before the old one is released, so a failure keeps the timeout that
    // was set earlier. Otherwise the last call for a state wins.
    DMA_Action *action = newAction(actionName, function, params.data(), params.size());
    if (action == nullptr) {
        return -1;
    }
    DMA_freeAction(state->timeout);
    state->timeout = action;
    return 0;
}

int DMA_Declare_setStateFlag(DMA_SmDeclaration *sm, const char *stateName, int flags) {
    if (sm == nullptr) {
        return -1;
    }
    DMA_StateDeclaration *state = findOrAddState(sm, stateName);
    if (state == nullptr) {
        return -1;
    }
    // Flags add up over several calls; there is no way to clear one here.
    state->flags |= flags;
    return 0;
}

// Gives the same timeout for every event: the id is ignored and the seconds from the declaration
// are returned as they are.
int DMA_Declare_defaultTimeoutFunc(int eventId, DMA_Word seconds) {
    (void)eventId;
    return static_cast<int>(seconds);
}

// The first argument exists only because a variable argument list needs a named parameter before
// it. DMA_intList(0, 5, 9, 0) gives {5, 9, 0}. The final 0 is required, and 0 cannot be an id. The
// caller owns the list until it hands it to DMA_Declare_gotoEvent.
int *DMA_intList(int ignored, ...) {
    std::vector<int> ids;
    va_list args;
    va_start(args, ignored);
    for (;;) {
        int id = va_arg(args, int);
        if (id == 0) {
            break;
        }
        ids.push_back(id);
    }
    va_end(args);
    int *list = static_cast<int *>(QXA_PL_malloc((ids.size() + 1) * sizeof(int)));
    if (list == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        list[i] = ids[i];
    }
    list[ids.size()] = 0;
    return list;
}

DMA_DeclareElement DMA_Declare_transState(const char *name) {
    DMA_DeclareElement el = {};
    el.type = DMA_EL_STATE;
    el.a = reinterpret_cast<DMA_Word>(name);
    // Only the warning is given here; the element keeps the full name, and findOrAddState does the
    // shortening.
    if (name != nullptr && strnlen(name, DMA_MAX_STATE_NAME + 1) > DMA_MAX_STATE_NAME) {
        DMA_LOGW("State Name longer than maximum length %d, truncating", DMA_MAX_STATE_NAME);
    }
    return el;
}

DMA_DeclareElement DMA_Declare_transIfVar(int varId, int32_t value) {
    DMA_DeclareElement el = {};
    el.type = DMA_EL_IF_VAR;
    el.a = varId;
    el.b = value;
    return el;
}

DMA_DeclareElement DMA_Declare_transEvent(int eventId) {
    DMA_DeclareElement el = {};
    el.type = DMA_EL_EVENT;
    el.a = eventId;
    return el;
}

// Packs function, name, parameter count and a heap copy of the parameters into one element. Text
// and bytes inside the parameters are still the caller's and are duplicated only when
// DMA_Declare_addTransition builds the action, so they must live until then.
DMA_DeclareElement DMA_Declare_transAction(DMA_ActionFunc function, const char *name, ...) {
    va_list args;
    va_start(args, name);
    std::vector<DMA_ValueElement> params = collect<DMA_ValueElement>(args, DMA_EL_VAL_NONE);
    va_end(args);
    DMA_DeclareElement el = {};
    bool failed = false;
    DMA_ValueElement *copy = copyElements(params, &failed);
    // The element goes back still zeroed, so it refers to no parameter copy and there is nothing
    // to free.
    if (failed) {
        return el;
    }
    el.type = DMA_EL_ACTION;
    el.a = reinterpret_cast<DMA_Word>(function);
    el.b = reinterpret_cast<DMA_Word>(name);
    el.c = static_cast<DMA_Word>(params.size());
    el.d = reinterpret_cast<DMA_Word>(copy);
    return el;
}

// Gathers the goto elements for one return code into a single element. Its heap copy takes over
// their id lists, and addResult or freeElementCopies releases both later.
DMA_DeclareElement DMA_Declare_transGo(int returnCode, ...) {
    va_list args;
    va_start(args, returnCode);
    std::vector<DMA_DeclareElement> gotos = collect<DMA_DeclareElement>(args, DMA_EL_GOTO_LIST_END);
    va_end(args);
    DMA_DeclareElement el = {};
    bool failed = false;
    DMA_DeclareElement *copy = copyElements(gotos, &failed);
    if (failed) {
        // Without a copy nobody else would hold these id lists, so they are freed before the
        // zeroed element is returned.
        for (DMA_DeclareElement &g : gotos) {
            if (g.type == DMA_EL_GOTO_UI_EVENT || g.type == DMA_EL_GOTO_SEND_EVENT) {
                QXA_PL_free(reinterpret_cast<int *>(g.b));
            }
        }
        return el;
    }
    el.type = DMA_EL_GO;
    el.a = returnCode;
    el.b = reinterpret_cast<DMA_Word>(copy);
    el.c = static_cast<DMA_Word>(gotos.size());
    return el;
}

DMA_DeclareElement DMA_Declare_listEnd(void) {
    DMA_DeclareElement el = {};
    el.type = DMA_EL_LIST_END;
    return el;
}

DMA_DeclareElement DMA_Declare_gotoState(const char *name) {
    DMA_DeclareElement el = {};
    el.type = DMA_EL_GOTO_STATE;
    // The name is never copied, neither here nor in the results or their duplicates, so it must
    // outlive all of them; a string literal does.
    el.a = reinterpret_cast<DMA_Word>(name);
    return el;
}

// Flattens the value element into b, c and d so that a goto element stays a plain struct that owns
// nothing for an update. fillResult reads the fields back in the same order, so both places must
// change together.
static DMA_DeclareElement gotoUpdate(DMA_Word type, int varId, DMA_ValueElement valueElement) {
    DMA_DeclareElement el = {};
    el.type = type;
    el.a = varId;
    el.b = valueElement.type;
    el.c = valueElement.a;
    el.d = valueElement.b;
    return el;
}

DMA_DeclareElement DMA_Declare_gotoVar(int varId, DMA_ValueElement valueElement) {
    return gotoUpdate(DMA_EL_GOTO_VAR, varId, valueElement);
}

DMA_DeclareElement DMA_Declare_gotoAddVar(int varId, DMA_ValueElement valueElement) {
    return gotoUpdate(DMA_EL_GOTO_ADD_VAR, varId, valueElement);
}

DMA_DeclareElement DMA_Declare_gotoOrVar(int varId, DMA_ValueElement valueElement) {
    return gotoUpdate(DMA_EL_GOTO_OR_VAR, varId, valueElement);
}

DMA_DeclareElement DMA_Declare_gotoAndNotVar(int varId, DMA_ValueElement valueElement) {
    return gotoUpdate(DMA_EL_GOTO_AND_NOT_VAR, varId, valueElement);
}

DMA_DeclareElement DMA_Declare_gotoEvent(int eventId, int *idList, int isUi) {
    DMA_DeclareElement el = {};
    // The element type alone keeps UI and send events apart from here on. The id list in b now
    // belongs to the element, so one list must not be given to two elements.
    el.type = isUi != 0 ? DMA_EL_GOTO_UI_EVENT : DMA_EL_GOTO_SEND_EVENT;
    el.a = eventId;
    el.b = reinterpret_cast<DMA_Word>(idList);
    return el;
}

DMA_DeclareElement DMA_Declare_goto_listEnd(void) {
    DMA_DeclareElement el = {};
    el.type = DMA_EL_GOTO_LIST_END;
    return el;
}

static DMA_ValueElement valueElement(DMA_Word type, DMA_Word a, DMA_Word b) {
    DMA_ValueElement el = {type, a, b};
    return el;
}

// This element also ends the parameter lists of DMA_Declare_transAction and
// DMA_Declare_setStateTimeout, so it cannot stand for a parameter there.
DMA_ValueElement DMA_Declare_gotoSetVarNone(void) { return valueElement(DMA_EL_VAL_NONE, 0, 0); }
DMA_ValueElement DMA_Declare_gotoSetVarEvt(int varId) {
    return valueElement(DMA_EL_VAL_EVT, varId, 0);
}
DMA_ValueElement DMA_Declare_gotoSetVarSm(int varId) {
    return valueElement(DMA_EL_VAL_SM, varId, 0);
}
DMA_ValueElement DMA_Declare_gotoSetVarRet(void) { return valueElement(DMA_EL_VAL_RET, 0, 0); }
DMA_ValueElement DMA_Declare_gotoSetVarInt(int32_t integer) {
    // A negative integer is widened with its sign and comes back unchanged through the int32_t
    // cast in dma_valueFromElement.
    return valueElement(DMA_EL_VAL_INT, integer, 0);
}
DMA_ValueElement DMA_Declare_gotoSetVarStr(const char *text) {
    // Only the address is stored, so the text has to stay valid until dma_valueFromElement copies
    // it.
    return valueElement(DMA_EL_VAL_STR, reinterpret_cast<DMA_Word>(text), 0);
}
DMA_ValueElement DMA_Declare_gotoSetVarBin(int32_t length, const void *data) {
    return valueElement(DMA_EL_VAL_BIN, length, reinterpret_cast<DMA_Word>(data));
}

/* ---- Copies and release -------------------------------------------------------------------- */

DMA_Action *DMA_dupAction(const DMA_Action *action) {
    // Null gives null, so the timeout of a state or the action of a transition can be passed
    // without a test.
    if (action == nullptr) {
        return nullptr;
    }
    DMA_Action *copy = static_cast<DMA_Action *>(zalloc(sizeof(DMA_Action)));
    if (copy == nullptr) {
        return nullptr;
    }
    copy->name = dupText(action->name != nullptr ? action->name : "");
    if (copy->name == nullptr) {
        QXA_PL_free(copy);
        return nullptr;
    }
    copy->function = action->function;
    copy->params = DMA_dupVals(action->params);
    return copy;
}

static DMA_ActionResult *dupResults(const DMA_ActionResult *list) {
    DMA_ActionResult *head = nullptr;
    DMA_ActionResult **tail = &head;
    for (; list != nullptr; list = list->next) {
        DMA_ActionResult *copy = static_cast<DMA_ActionResult *>(zalloc(sizeof(DMA_ActionResult)));
        if (copy == nullptr) {
            break;
        }
        copy->code = list->code;
        // An index belongs to one particular array of states, so the copy starts without one even
        // if the original had been given one.
        copy->targetIndex = -1;
        // The pointer is shared with the original; freeing either list leaves the name untouched.
        copy->targetName = list->targetName;
        copy->updates = DMA_dupVals(list->updates);
        copy->uiEvent.id = list->uiEvent.id;
        copy->uiEvent.refs = DMA_dupVals(list->uiEvent.refs);
        copy->sendEvent.id = list->sendEvent.id;
        copy->sendEvent.refs = DMA_dupVals(list->sendEvent.refs);
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

// Copies a chain with its filters, events, actions and results, so the declaration can be freed
// while the copy lives on. Only the target names remain borrowed. If a transition cannot be
// allocated, the copy ends before it.
DMA_Transition *DMA_dupTransitions(const DMA_Transition *list) {
    DMA_Transition *head = nullptr;
    DMA_Transition **tail = &head;
    for (; list != nullptr; list = list->next) {
        DMA_Transition *copy = static_cast<DMA_Transition *>(zalloc(sizeof(DMA_Transition)));
        if (copy == nullptr) {
            break;
        }
        copy->number = list->number;
        copy->filter = DMA_dupVals(list->filter);
        if (list->eventIds != nullptr) {
            size_t count = 0;
            while (list->eventIds[count] != 0) {
                ++count;
            }
            // One more than the count, because the closing 0 is copied too: {10, 20, 0} has count
            // 2 and takes three ints.
            copy->eventIds = static_cast<int *>(QXA_PL_malloc((count + 1) * sizeof(int)));
            if (copy->eventIds == nullptr) {
                /* Without its events the copy would be an immediate transition: leave it out. */
                DMA_freeValues(copy->filter);
                QXA_PL_free(copy);
                break;
            }
            memcpy(copy->eventIds, list->eventIds, (count + 1) * sizeof(int));
        }
        copy->action = DMA_dupAction(list->action);
        copy->results = dupResults(list->results);
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

void DMA_freeAction(DMA_Action *action) {
    if (action == nullptr) {
        return;
    }
    QXA_PL_free(action->name);
    DMA_freeValues(action->params);
    QXA_PL_free(action);
}

// Each transition owns all its parts, so nothing may be shared between two transitions or between
// a declaration and its duplicate.
void DMA_freeTransitions(DMA_Transition *list) {
    while (list != nullptr) {
        DMA_Transition *next = list->next;
        DMA_freeValues(list->filter);
        QXA_PL_free(list->eventIds);
        DMA_freeAction(list->action);
        freeResults(list->results);
        QXA_PL_free(list);
        list = next;
    }
}

// Frees states, transitions and variables, but not the machine's name or the state names that were
// borrowed. It gives 0 in each case, null included.
int DMA_freeSmDeclaration(DMA_SmDeclaration *sm) {
    if (sm == nullptr) {
        return 0;
    }
    freeStates(sm->states);
    DMA_freeValues(sm->vars);
    QXA_PL_free(sm);
    return 0;
}

// Writes the declaration to standard output as nested tags: states with their timeout and
// transitions first, then the variables. The indent level is a global without a lock, so two dumps
// must not run at the same time.
int DMA_dumpSM(const DMA_SmDeclaration *sm) {
    if (g_dumpIndent != 0) {
        // A level other than 0 means that an earlier dump did not close all its tags; it is reset
        // so that this one still starts at the left margin.
        DMA_LOGE("BAD starting indent for SM Dump");
        g_dumpIndent = 0;
    }
    if (sm == nullptr) {
        return 0;
    }
    const char *top =
        (sm->flags & DMA_SM_NON_PERSISTENT) != 0 ? "NonPersistentStateMachine" : "StateMachine";
    openTag(top);
    textTag("Name", sm->name);
    openTag("States");
    for (const DMA_StateDeclaration *state = sm->states; state != nullptr; state = state->next) {
        const char *tag = state->name != nullptr ? "State" : "GlobalState";
        openTag(tag);
        if (state->name != nullptr) {
            textTag("Name", state->name);
        }
        if (state->timeout != nullptr) {
            dumpAction("Timeout", "ActionName", state->timeout);
        }
        if ((state->flags & ExtTimer) != 0) {
            emptyTag("ExtTimer");
        }
        for (const DMA_Transition *t = state->transitions; t != nullptr; t = t->next) {
            dumpTransition(t);
        }
        closeTag(tag);
    }
    closeTag("States");
    // Variables appear in the order of the list, so the one declared last comes first.
    dumpValues(sm->vars);
    closeTag(top);
    // Standard output may be buffered, so the text is pushed out at once and not left waiting in
    // the process.
    fflush(stdout);
    return 0;
}

}  // extern "C"
