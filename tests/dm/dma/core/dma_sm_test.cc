// The framework's values, events and declaration interface: value set and copy rules, the records a
// declaration builds (states, transitions, ordered action results, updates, event references), the
// declaration faults that are logged, deep copies, the declaration dump, the name tables, and
// allocation failures at every step of declaring and adding a machine.
#include "dm/dma/core/dma_sm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/case_directory.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::allocFaults;

// The declaration tests only need an address to store in their transition and timeout records.
// They start no queue, so this body is not run and its 0 is not a result that selects a goto.
int noAction(int eventId) {
    (void)eventId;
    return 0;
}

// The variable copy is the target of several copies in a row. Its buffers are freed before the
// next copy is made into it, because the text and data it receives are allocations of its own.
TEST(DmaValues, SetAndCopyRules) {
    DMA_Value v = {};
    EXPECT_EQ(DMA_setVarStr(&v, 4, ""), 0);
    EXPECT_EQ(v.kind, DMA_KIND_STR);
    // A string value may hold no text: the kind is set while the pointer is null. The copy has to
    // return 0 and keep both, so a null text after a copy is not by itself a sign of failed
    // memory.
    EXPECT_EQ(v.value.text, nullptr);
    DMA_Value copy = {};
    ASSERT_EQ(DMA_copyValue(&copy, &v, 0), 0);
    EXPECT_EQ(copy.kind, DMA_KIND_STR);
    EXPECT_EQ(copy.value.text, nullptr);

    EXPECT_EQ(DMA_setVarStr(&v, 4, "abc"), 0);
    ASSERT_EQ(DMA_copyValue(&copy, &v, 0), 0);
    ASSERT_NE(copy.value.text, nullptr);
    // Different pointers with equal text show a deep copy. This is what allows the two
    // DMA_freeValue calls below to release both values without freeing one buffer twice.
    EXPECT_NE(copy.value.text, v.value.text);
    EXPECT_STREQ(copy.value.text, "abc");
    DMA_freeValue(&copy);
    DMA_freeValue(&v);

    const unsigned char bytes[] = {7, 8};
    DMA_Value b = {};
    EXPECT_EQ(DMA_setVarBin(&b, 9, bytes, 0), -1);  // no zero-sized copy
    // Size 0 is accepted only with a null pointer. The same call with a real buffer, just above,
    // returns -1, while this one gives a valid binary value with null data and size 0.
    EXPECT_EQ(DMA_setVarBin(&b, 9, nullptr, 0), 0);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.value.size, 0);
    EXPECT_EQ(DMA_setVarBin(&b, 9, bytes, 2), 0);
    ASSERT_EQ(DMA_copyValue(&copy, &b, 0), 0);
    EXPECT_EQ(copy.kind, DMA_KIND_BIN);
    ASSERT_EQ(copy.value.size, 2);
    EXPECT_EQ(memcmp(copy.data, bytes, 2), 0);
    EXPECT_NE(copy.data, b.data);
    DMA_freeValue(&copy);
    DMA_freeValue(&b);

    // Set functions keep the flags; the return-value setter replaces them.
    DMA_Value i = {};
    i.flags = PersistentVar;
    DMA_setVarInt(&i, 2, -5);
    EXPECT_EQ(i.flags, PersistentVar);
    EXPECT_EQ(i.value.integer, -5);
    // PersistentVar was kept through DMA_setVarInt, but after this call it is gone and
    // ActionReturnValue stands alone. A caller that needs other flags on a return-value reference
    // has to set them afterwards.
    DMA_setVarRet(&i, 3);
    EXPECT_EQ(i.flags, ActionReturnValue);
    EXPECT_EQ(i.kind, DMA_KIND_INT);

    // keepIdentity copies content only.
    DMA_Value target = {};
    DMA_setVarInt(&target, 20, 1);
    target.flags = TempVar;
    DMA_Value source = {};
    DMA_setVarInt(&source, 30, 99);
    // With 1 as the last argument, id 20 and TempVar survive while the content changes from 1 to
    // 99. The source's id 30 does not reach the target.
    ASSERT_EQ(DMA_copyValue(&target, &source, 1), 0);
    EXPECT_EQ(target.id, 20);
    EXPECT_EQ(target.flags, TempVar);
    EXPECT_EQ(target.value.integer, 99);

    // No setter has touched this zeroed value, so it has no kind that could be copied and the
    // result is -1. The next test puts such a value into a list to stop a copy halfway.
    DMA_Value unset = {};
    EXPECT_EQ(DMA_copyValue(&copy, &unset, 0), -1);
}

TEST(DmaValues, ListsAndEvents) {
    DMA_Value *a = DMA_allocVarInt(1, 10);
    DMA_Value *b = DMA_allocVarStr(2, "two");
    DMA_Value *c = DMA_allocVarBin(3, "xyz", 3);
    ASSERT_TRUE(a && b && c);
    a->next = b;
    b->next = c;
    // The original list is freed before the copy is read, so the checks below hold only if every
    // node, the text and the bytes were duplicated. All three kinds are in the list because each
    // stores its content differently.
    DMA_Value *dup = DMA_dupVals(a);
    DMA_freeValues(a);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->value.integer, 10);
    ASSERT_NE(dup->next, nullptr);
    EXPECT_STREQ(dup->next->value.text, "two");
    ASSERT_NE(dup->next->next, nullptr);
    EXPECT_EQ(memcmp(dup->next->next->data, "xyz", 3), 0);
    EXPECT_EQ(dup->next->next->next, nullptr);

    // A copy stops at the first value it cannot copy.
    DMA_Value *bad = static_cast<DMA_Value *>(calloc(1, sizeof(DMA_Value)));
    // The head lives on the stack and its successor comes from calloc, so this list must not be
    // passed to DMA_freeValues. Only the copy made from it is released that way.
    DMA_Value head = {};
    DMA_setVarInt(&head, 1, 1);
    head.next = bad;
    // The result is a shortened list, not null: the head is copied and the second value is left
    // out. A caller that needs the whole list cannot tell from a non-null result that it got
    // everything.
    DMA_Value *partial = DMA_dupVals(&head);
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->next, nullptr);
    DMA_freeValues(partial);
    free(bad);

    EXPECT_EQ(DMA_allocVarBin(3, "x", 0), nullptr);

    // The event is built by hand with the platform allocator because DMA_freeEvent releases it at
    // the end. This memory is not zeroed, so id, values and sender are assigned before the first
    // use.
    DMA_Event *event = static_cast<DMA_Event *>(QXA_PL_malloc(sizeof(DMA_Event)));
    ASSERT_NE(event, nullptr);
    event->id = DMA_MSG_NET_GET;
    event->values = dup;
    event->sender = "";
    {
        tavi::test::LogCapture log;
        // The tables given here are where the logged names come from: 0x401 is printed as
        // DMA_MSG_NET_GET and variable 1 as DMA_VAR_UI_MODE. A null sink is enough because no
        // event is posted.
        ASSERT_EQ(DMA_init(nullptr, DmaVarNameTable, DmaEventNameTable), 0);
        DMA_logEventVars(event);
        DMA_term();
        EXPECT_TRUE(log.contains("Event name=DMA_MSG_NET_GET, id=0x401, variables:"));
        EXPECT_TRUE(log.contains("int variable(#1): DMA_VAR_UI_MODE=10"));
        EXPECT_TRUE(log.contains("str variable(#2): DMA_VAR_DP_SIZE=two"));
        EXPECT_TRUE(log.contains("bin variable(#3): DMA_VAR_DL_PROGRESS(size=3)"));
        // The list is detached for a moment to log the same event without variables. The pointer
        // dup still holds it, and it is attached again before DMA_freeEvent, which would otherwise
        // leave the three values behind.
        event->values = nullptr;
        DMA_init(nullptr, DmaVarNameTable, DmaEventNameTable);
        DMA_logEventVars(event);
        DMA_term();
        EXPECT_TRUE(log.contains("Event name=DMA_MSG_NET_GET, id=0x401 without variables"));
    }
    event->values = dup;
    DMA_freeEvent(event);
}

TEST(DmaDeclare, IntList) {
    // The first argument is not part of the list: element 0 is already 0x101. The closing 0 ends
    // the arguments and is stored too, so readers can walk the array without a length.
    int *list = DMA_intList(0, 0x101, 0x102, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 0x101);
    EXPECT_EQ(list[1], 0x102);
    EXPECT_EQ(list[2], 0);
    QXA_PL_free(list);
    // A list without ids is still an allocated array holding just the terminator. The leading 5
    // does not appear in it, and the caller frees it like a longer one.
    list = DMA_intList(5, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 0);
    QXA_PL_free(list);
}

TEST(DmaDeclare, TransitionRecords) {
    tavi::test::LogCapture log;
    DMA_SmDeclaration *sm = DMA_initSM("SM1", 0);
    ASSERT_NE(sm, nullptr);
    // Global: no state element.
    ASSERT_EQ(DMA_Declare_addTransition(sm, DMA_Declare_transEvent(0x401),
                                        DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()),
                                        DMA_Declare_listEnd()),
              0);
    // Two state elements keep the first; results 5, any and 1 sort to 1, 5, any; a second 1 is
    // dropped; an invalid element is logged.
    DMA_DeclareElement bogus = DMA_Declare_listEnd();
    // Starting from the list-end element gives a fully filled record, of which only the type is
    // replaced. The 9 comes back in the logged message checked below.
    bogus.type = 9;
    // One call carries most of the irregular input at once and still has to return 0: surplus
    // elements are logged and skipped, and the rest of the transition is kept. The last argument
    // of DMA_Declare_gotoEvent chooses the slot, 1 for the UI event and 0 for the sent event.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm, DMA_Declare_transState("S"), DMA_Declare_transState("T"),
            DMA_Declare_transIfVar(7, 3), DMA_Declare_transEvent(0x402),
            DMA_Declare_transEvent(0x403),
            DMA_Declare_transAction(DMA_ACTION(noAction), "act", DMA_Declare_gotoSetVarInt(4),
                                    DMA_Declare_gotoSetVarStr("p"), DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transAction(DMA_ACTION(noAction), "second", DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(5, DMA_Declare_gotoState("T"), DMA_Declare_gotoState("U"),
                                DMA_Declare_goto_listEnd()),
            DMA_Declare_transGo(DMA_ANY_RETURN_CODE, DMA_Declare_goto_listEnd()),
            DMA_Declare_transGo(1, DMA_Declare_gotoVar(7, DMA_Declare_gotoSetVarInt(1)),
                                DMA_Declare_gotoAndNotVar(8, DMA_Declare_gotoSetVarSm(7)),
                                DMA_Declare_gotoEvent(0x80c, DMA_intList(0, 7, 8, 0), 1),
                                DMA_Declare_gotoEvent(0x80d, DMA_intList(0, 9, 0), 1),
                                DMA_Declare_gotoEvent(0x40a, DMA_intList(0, 0), 0),
                                DMA_Declare_goto_listEnd()),
            DMA_Declare_transGo(1, DMA_Declare_gotoEvent(0x1, DMA_intList(0, 3, 0), 0),
                                DMA_Declare_goto_listEnd()),
            bogus, DMA_Declare_gotoEvent(0x80c, DMA_intList(0, 1, 0), 1), DMA_Declare_listEnd()),
        0);
    // Without an action but with a non-zero code.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm, DMA_Declare_transState("S"),
                  DMA_Declare_transGo(2, DMA_Declare_gotoState("S"), DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);

    ASSERT_NE(sm->states, nullptr);
    // A transition without a state element goes to a state record with a null name. It is first
    // here because it was declared first; states are linked in the order in which they are first
    // mentioned.
    DMA_StateDeclaration *global = sm->states;
    EXPECT_EQ(global->name, nullptr);
    ASSERT_NE(global->next, nullptr);
    DMA_StateDeclaration *s = global->next;
    EXPECT_STREQ(s->name, "S");
    // Both later transitions share the one record for S. The ignored second state element T and
    // the goto targets T and U have not created states of their own.
    EXPECT_EQ(s->next, nullptr);
    DMA_Transition *t = s->transitions;
    ASSERT_NE(t, nullptr);
    // Numbers start at 1 within each state, so the global transition declared earlier does not
    // shift them. They are the numbers used in the log messages.
    EXPECT_EQ(t->number, 1);
    ASSERT_NE(t->next, nullptr);
    EXPECT_EQ(t->next->number, 2);
    // A transition without event elements has a null id array, not an array with only a
    // terminator. Code that walks the ids has to check for null first.
    EXPECT_EQ(t->next->eventIds, nullptr);
    ASSERT_NE(t->eventIds, nullptr);
    EXPECT_EQ(t->eventIds[0], 0x402);
    EXPECT_EQ(t->eventIds[1], 0x403);
    EXPECT_EQ(t->eventIds[2], 0);
    ASSERT_NE(t->filter, nullptr);
    EXPECT_EQ(t->filter->id, 7);
    EXPECT_EQ(t->filter->value.integer, 3);
    ASSERT_NE(t->action, nullptr);
    EXPECT_STREQ(t->action->name, "act");
    ASSERT_NE(t->action->params, nullptr);
    // Action parameters keep their declared order, 4 and then "p". The updates of a result,
    // checked further down, are linked the other way round.
    EXPECT_EQ(t->action->params->value.integer, 4);
    EXPECT_STREQ(t->action->params->next->value.text, "p");

    std::vector<int> codes;
    for (DMA_ActionResult *r = t->results; r != nullptr; r = r->next) codes.push_back(r->code);
    // The declared order was 5, any, 1, 1. Exact codes end up ascending with the catch-all last,
    // so a walk from the head meets a matching exact code before it reaches the catch-all.
    EXPECT_EQ(codes, (std::vector<int>{1, 5, DMA_ANY_RETURN_CODE}));
    DMA_ActionResult *one = t->results;
    EXPECT_EQ(one->targetName, nullptr);
    // Updates: the last declared first.
    ASSERT_NE(one->updates, nullptr);
    EXPECT_EQ(one->updates->id, 8);
    // Two facts are combined in the flags: the operation comes from DMA_Declare_gotoAndNotVar and
    // the source from DMA_Declare_gotoSetVarSm. With the copy flag set, the integer 7 is the id of
    // the variable to read, not a value to apply.
    EXPECT_EQ(one->updates->flags, VarCopyFromSm | VarAndNotValue);
    EXPECT_EQ(one->updates->value.integer, 7);
    ASSERT_NE(one->updates->next, nullptr);
    EXPECT_EQ(one->updates->next->id, 7);
    EXPECT_EQ(one->updates->next->flags, Var);
    // The first UI event, its references in list order.
    EXPECT_EQ(one->uiEvent.id, 0x80c);
    ASSERT_NE(one->uiEvent.refs, nullptr);
    EXPECT_EQ(one->uiEvent.refs->id, 7);
    EXPECT_EQ(one->uiEvent.refs->flags, VarCopyFromSm);
    EXPECT_EQ(one->uiEvent.refs->next->id, 8);
    EXPECT_EQ(one->sendEvent.id, 0x40a);
    EXPECT_EQ(one->sendEvent.refs, nullptr);
    // The second result is code 5, which was declared with the states T and U. The first of them
    // is kept, in line with the other elements that may occur once.
    EXPECT_STREQ(one->next->targetName, "T");

    EXPECT_TRUE(
        log.contains("SM: SM1, state: S, transition 1 contains more than one state "
                     "declaration: T, taking only the first one"))
        << log.dump();
    EXPECT_TRUE(
        log.contains("SM: SM1, state: S, transition 1 contains more than one do actions, "
                     "taking only the first one"));
    EXPECT_TRUE(
        log.contains("Adding transition goto element with more than one goto state, "
                     "taking only the first"));
    EXPECT_TRUE(
        log.contains("Adding transition goto element with more than one UI event, taking "
                     "only the first"));
    EXPECT_TRUE(
        log.contains("SM SM1, state S, transition 1. GOTO having duplicate return value of "
                     "1, skipping"));
    EXPECT_TRUE(log.contains("SM SM1, state S, transition 1. has invalid type of 9"));
    // A goto element out of place is refused; its id list is released (LeakSanitizer).
    EXPECT_TRUE(log.contains("SM SM1, state S, transition 1. has invalid type of 21"));
    // This is only a warning. The call returned 0 and the transition with its result for code 2 is
    // in the list, as the check of number 2 above shows.
    EXPECT_TRUE(
        log.contains("SM: SM1, state: S, transition 2 don't have an action, but defines "
                     "goto for a value different than 0"));

    // Deep copies outlive the declaration.
    DMA_Transition *copy = DMA_dupTransitions(s->transitions);
    // The action is copied while t is still valid. After the declaration is freed, s, t and one
    // point to released memory, so the checks that follow read only the two copies.
    DMA_Action *action = DMA_dupAction(t->action);
    DMA_freeSmDeclaration(sm);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->eventIds[1], 0x403);
    EXPECT_STREQ(copy->action->params->next->value.text, "p");
    EXPECT_EQ(copy->results->uiEvent.refs->next->id, 8);
    // The second result names T as its target, yet its index is -1. Declaring and copying a
    // transition leave the index unset; until it is filled in, only the name tells where the
    // transition leads.
    EXPECT_EQ(copy->results->next->targetIndex, -1);
    ASSERT_NE(copy->next, nullptr);
    EXPECT_EQ(copy->next->eventIds, nullptr);
    EXPECT_STREQ(action->name, "act");
    EXPECT_EQ(action->params->value.integer, 4);
    DMA_freeTransitions(copy);
    DMA_freeAction(action);
    EXPECT_EQ(DMA_dupAction(nullptr), nullptr);
}

TEST(DmaDeclare, VariablesTimeoutsFlagsAndLongNames) {
    tavi::test::LogCapture log;
    DMA_SmDeclaration *sm = DMA_initSM("SM2", DMA_SM_NON_PERSISTENT);
    ASSERT_NE(sm, nullptr);
    // A variable needs a value of its own, and a reference to an event's variable is not one. The
    // refused call leaves nothing behind, so id 1 can be declared properly right afterwards.
    EXPECT_EQ(DMA_Declare_stateVar(sm, 1, DMA_Declare_gotoSetVarEvt(2), 0), -1);
    EXPECT_TRUE(log.contains("Couldn't declare variable 1, doesn't have a valid value"));
    EXPECT_EQ(DMA_Declare_stateVar(sm, 1, DMA_Declare_gotoSetVarInt(3), PersistentVar), 0);
    EXPECT_EQ(DMA_Declare_stateVar(sm, 2, DMA_Declare_gotoSetVarStr("s"), TempVar), 0);
    ASSERT_NE(sm->vars, nullptr);
    EXPECT_EQ(sm->vars->id, 2);  // the last declared first
    EXPECT_EQ(sm->vars->flags, TempVar);
    EXPECT_EQ(sm->vars->next->flags, PersistentVar);

    EXPECT_EQ(DMA_Declare_setStateTimeout(sm, "W", "first", DMA_ACTION(noAction),
                                          DMA_Declare_gotoSetVarNone()),
              0);
    // A state has one timeout, and the second call for W replaces the first: the name read below
    // is "timeout", not "first". The state exists although no transition mentions it, since
    // setting a timeout creates it.
    EXPECT_EQ(
        DMA_Declare_setStateTimeout(sm, "W", "timeout", DMA_ACTION(DMA_Declare_defaultTimeoutFunc),
                                    DMA_Declare_gotoSetVarInt(30), DMA_Declare_gotoSetVarNone()),
        0);
    EXPECT_EQ(DMA_Declare_setStateFlag(sm, "W", ExtTimer), 0);
    ASSERT_NE(sm->states, nullptr);
    EXPECT_STREQ(sm->states->timeout->name, "timeout");
    EXPECT_EQ(sm->states->flags, ExtTimer);
    // The default function hands back its parameter unchanged, so the 30 declared as the timeout's
    // parameter is also the result when it is called.
    EXPECT_EQ(DMA_Declare_defaultTimeoutFunc(0x101, 30), 30);

    // Names longer than 128 characters are cut: two that differ only after that are one state.
    std::string longA(130, 'x');
    // The strings differ only at index 129, the 130th character. After the cut to 128 both are the
    // same run of x, so the second transition joins the first state and gets number 2.
    std::string longB = longA;
    longB[129] = 'y';
    ASSERT_EQ(DMA_Declare_addTransition(sm, DMA_Declare_transState(longA.c_str()),
                                        DMA_Declare_transEvent(1), DMA_Declare_listEnd()),
              0);
    ASSERT_EQ(DMA_Declare_addTransition(sm, DMA_Declare_transState(longB.c_str()),
                                        DMA_Declare_transEvent(2), DMA_Declare_listEnd()),
              0);
    EXPECT_TRUE(log.contains("State Name longer than maximum length 128, truncating"));
    // W was mentioned first and heads the list, so the shortened state is the one after it. Its
    // null successor shows that the two long names did not become two states.
    DMA_StateDeclaration *cut = sm->states->next;
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(strlen(cut->name), 128u);
    EXPECT_EQ(cut->next, nullptr);
    EXPECT_EQ(cut->transitions->next->number, 2);
    DMA_freeSmDeclaration(sm);
}

TEST(DmaDeclare, Dump) {
    DMA_SmDeclaration *sm = DMA_initSM("DUMP", DMA_SM_NON_PERSISTENT);
    ASSERT_NE(sm, nullptr);
    ASSERT_EQ(DMA_Declare_stateVar(sm, 3, DMA_Declare_gotoSetVarInt(7), PersistentVar), 0);
    ASSERT_EQ(
        DMA_Declare_setStateTimeout(sm, "Idle", "wait", DMA_ACTION(DMA_Declare_defaultTimeoutFunc),
                                    DMA_Declare_gotoSetVarInt(5), DMA_Declare_gotoSetVarNone()),
        0);
    ASSERT_EQ(DMA_Declare_setStateFlag(sm, "Idle", ExtTimer), 0);
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm, DMA_Declare_transState("Idle"), DMA_Declare_transIfVar(3, 7),
            DMA_Declare_transEvent(0x401),
            DMA_Declare_transAction(DMA_ACTION(noAction), "act", DMA_Declare_gotoSetVarStr("hi"),
                                    DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(0, DMA_Declare_gotoState("Idle"),
                                DMA_Declare_gotoAddVar(3, DMA_Declare_gotoSetVarRet()),
                                DMA_Declare_gotoEvent(2060, DMA_intList(0, 3, 0), 1),
                                DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    // With nothing but the end marker, the transition has neither a state nor an event. The dump
    // shows both effects: it is placed under the global state and printed as an immediate
    // transition.
    ASSERT_EQ(DMA_Declare_addTransition(sm, DMA_Declare_listEnd()), 0);
    // The capture starts after the declarations, so it holds messages of the dump alone. The
    // dump's text goes to standard output, which is captured separately.
    tavi::test::LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DMA_dumpSM(sm), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The text is compared as a whole, so indentation and order count. Trigger ids are printed in
    // hexadecimal but event ids in a result in decimal: 2060 is 0x80c. Action and timeout
    // parameters have no variable of their own and show id 0.
    const char *expected =
        "<NonPersistentStateMachine>\n"
        "  <Name>DUMP</Name>\n"
        "  <States>\n"
        "    <State>\n"
        "      <Name>Idle</Name>\n"
        "      <Timeout>\n"
        "        <ActionName>wait</ActionName>\n"
        "        <Params>\n"
        "          <Var>\n"
        "            <Id>0</Id>\n"
        "            <Int>5</Int>\n"
        "          </Var>\n"
        "        </Params>\n"
        "      </Timeout>\n"
        "      <ExtTimer/>\n"
        "      <Transition>\n"
        "        <Id>1</Id>\n"
        "        <Filter>\n"
        "          <Var>\n"
        "            <Id>3</Id>\n"
        "            <Int>7</Int>\n"
        "          </Var>\n"
        "        </Filter>\n"
        "        <MsgId>0x401</MsgId>\n"
        "        <Action>\n"
        "          <Name>act</Name>\n"
        "          <Params>\n"
        "            <Var>\n"
        "              <Id>0</Id>\n"
        "              <String>hi</String>\n"
        "            </Var>\n"
        "          </Params>\n"
        "        </Action>\n"
        "        <ActionResults>\n"
        "          <Result>0</Result>\n"
        "          <ToState>Idle</ToState>\n"
        "          <UiEvent>\n"
        "            <MsgId>2060</MsgId>\n"
        "            <VarCopyFromSm>\n"
        "              <Id>3</Id>\n"
        "              <FromId>3</FromId>\n"
        "            </VarCopyFromSm>\n"
        "          </UiEvent>\n"
        "        </ActionResults>\n"
        "      </Transition>\n"
        "    </State>\n"
        "    <GlobalState>\n"
        "      <ImmediateTransition>\n"
        "        <Id>1</Id>\n"
        "      </ImmediateTransition>\n"
        "    </GlobalState>\n"
        "  </States>\n"
        "  <PersistentVar>\n"
        "    <Id>3</Id>\n"
        "    <Int>7</Int>\n"
        "  </PersistentVar>\n"
        "</NonPersistentStateMachine>\n";
    EXPECT_EQ(out, expected);
    // The add-from-return update carries two flags: it is reported, not printed.
    EXPECT_TRUE(log.contains("ERROR, more than one flag: 136"));
    DMA_freeSmDeclaration(sm);
}

TEST(DmaNames, Tables) {
    // Both tables end with an entry whose name is null, and the counts leave that entry out. The
    // exact numbers mean that adding or removing a name requires a change here as well.
    size_t events = 0;
    while (DmaEventNameTable[events].name != nullptr) ++events;
    EXPECT_EQ(events, 378u);
    EXPECT_EQ(DmaEventNameTable[events].id, 0);
    size_t vars = 0;
    while (DmaVarNameTable[vars].name != nullptr) ++vars;
    EXPECT_EQ(vars, 132u);
    EXPECT_STREQ(dma_eventName(0x818, DmaEventNameTable), "DMA_MSG_NETWORK_IS_BACK");
    EXPECT_STREQ(dma_eventName(0x4c05, DmaEventNameTable), "FWU_MSG_CONFIG_BACK_TO_MAIN");
    // The lookup works on whichever table it is given, so variable names are found through the
    // same function as event names. An unknown id or a null table yields a printable text instead
    // of null.
    EXPECT_STREQ(dma_eventName(0x100f, DmaVarNameTable), "FWU_VAR_REBOOT_ON_UPDATED");
    EXPECT_STREQ(dma_eventName(0x7777, DmaEventNameTable), "Unknown");
    EXPECT_STREQ(dma_eventName(0x101, nullptr), "Unknown");
    EXPECT_STREQ(DmaEventNameTable[0].name, "DMA_MSG_INT_TIMEOUT");
    EXPECT_EQ(DmaEventNameTable[0].id, 0x101);
}

// Every allocation of declaring a machine, adding it, running one event and releasing it fails
// in turn: nothing crashes or leaks (LeakSanitizer checks at exit), and a run that got all its
// memory works.
int g_calls = 0;
// The second parameter receives the text of variable 1, which the transition passes with
// DMA_Declare_gotoSetVarSm(1). The result 0 selects the transition's only goto.
int countAction(int eventId, DMA_Word text) {
    (void)eventId;
    (void)text;
    ++g_calls;
    return 0;
}

void noSink(DMA_Event *) {}

TEST(DmaOutOfMemory, DeclareAddRunRelease) {
    tavi::test::LogCapture log;  // keeps the expected error lines out of the output
    // Each round lets one more allocation succeed before the single failure: with 0 the first one
    // fails, with 1 the second, and so on. The loop ends at the first round in which no allocation
    // failed.
    for (long allowed = 0;; ++allowed) {
        g_calls = 0;
        allocFaults().failOnce(allowed);
        // When initialising fails there is nothing to run or release in this round. The hook is
        // disarmed before moving on, so that the pending failure cannot carry over.
        if (DMA_init(noSink, DmaVarNameTable, DmaEventNameTable) != 0) {
            allocFaults().disarm();
            continue;
        }
        DMA_SmDeclaration *sm = DMA_initSM("OOM", DMA_SM_NON_PERSISTENT);
        if (sm != nullptr) {
            // The results of these calls are ignored on purpose, since any of them may be the one
            // that runs out of memory. A partly built declaration must still be acceptable to
            // DMA_addSM and DMA_freeSmDeclaration.
            DMA_Declare_stateVar(sm, 1, DMA_Declare_gotoSetVarStr("v"), TempVar);
            DMA_Declare_stateVar(sm, 2, DMA_Declare_gotoSetVarInt(0), TempVar);
            DMA_Declare_setStateTimeout(sm, "B", "t", DMA_ACTION(DMA_Declare_defaultTimeoutFunc),
                                        DMA_Declare_gotoSetVarInt(100),
                                        DMA_Declare_gotoSetVarNone());
            // This transition touches much of the engine in one step. Variable 2 starts at 0, so
            // the filter matches; the action returns 0, and the machine sets variable 1, emits a
            // UI event and a further event, and enters B with its timeout.
            DMA_Declare_addTransition(
                sm, DMA_Declare_transState("A"), DMA_Declare_transIfVar(2, 0),
                DMA_Declare_transEvent(0x401),
                DMA_Declare_transAction(DMA_ACTION(countAction), "count",
                                        DMA_Declare_gotoSetVarSm(1), DMA_Declare_gotoSetVarNone()),
                DMA_Declare_transGo(0, DMA_Declare_gotoState("B"),
                                    DMA_Declare_gotoVar(1, DMA_Declare_gotoSetVarStr("w")),
                                    DMA_Declare_gotoEvent(0x80c, DMA_intList(0, 1, 0), 1),
                                    DMA_Declare_gotoEvent(0x402, DMA_intList(0, 1, 0), 0),
                                    DMA_Declare_goto_listEnd()),
                DMA_Declare_listEnd());
            DMA_addSM(sm, "A");
            // The declaration is released before the queue runs, whether or not the machine was
            // added. The engine therefore has to work from its own copy.
            DMA_freeSmDeclaration(sm);
        }
        // The closing null is cast to the value pointer type because it ends a variable argument
        // list, where the compiler cannot convert it to the expected type.
        DMA_postEventValues(0x401, DMA_allocVarInt(3, 3), static_cast<DMA_Value *>(nullptr));
        // The stop request is made after the event and before the queue starts. runQueue then
        // handles the event on this same thread and returns, so no second thread is needed.
        DMA_stop();
        runQueue();
        DMA_term();
        // The question is asked after DMA_term, so allocations made while releasing count as well.
        // A round is complete only if none of them failed from initialising to the end.
        bool failed = allocFaults().failed();
        allocFaults().disarm();
        if (!failed) {
            // Only the round that got all its memory has to show a result, namely one call of the
            // action. In earlier rounds the machine may be missing or incomplete, so their count
            // is not checked.
            EXPECT_EQ(g_calls, 1);
            EXPECT_GT(allowed, 30);  // the loop did fail the run's allocations one by one
            break;
        }
        // The limit turns a loop that would go on failing into a test failure instead of an
        // endless run.
        ASSERT_LT(allowed, 2000);
    }
    // The registry is released once after the last round, not between rounds, so that its memory
    // is not left over for the leak check at exit.
    QXA_Client_PL_Registry_term();
}

}  // namespace
