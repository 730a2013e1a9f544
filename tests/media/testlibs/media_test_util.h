// Helpers of the media tests: whether a library is loaded (probed without loading it), the
// application callbacks that record what a component reports, with its application data, and
// the walk through the states every test component must complete, and what a plug-in without
// its core must answer.
#pragma once

#include <OMX_Component.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <media/OMXPluginBase.h>

#include <vector>

namespace tavi::test::media {

inline bool isLoaded(const char *library) {
    void *probe = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) return false;
    dlclose(probe);
    return true;
}

struct Event {
    OMX_HANDLETYPE component;
    OMX_PTR appData;
    OMX_EVENTTYPE event;
    OMX_U32 data1;
    OMX_U32 data2;
};

// Every event reported through eventCallbacks(), in order.
inline std::vector<Event> &recordedEvents() {
    static std::vector<Event> events;
    return events;
}

inline OMX_CALLBACKTYPE *eventCallbacks() {
    static OMX_CALLBACKTYPE callbacks = {
        [](OMX_HANDLETYPE component, OMX_PTR appData, OMX_EVENTTYPE event, OMX_U32 data1,
           OMX_U32 data2, OMX_PTR) {
            recordedEvents().push_back({component, appData, event, data1, data2});
            return OMX_ErrorNone;
        },
        [](OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *) { return OMX_ErrorNone; },
        [](OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *) { return OMX_ErrorNone; },
    };
    return &callbacks;
}

// Walks `handle` Loaded -> Idle -> Executing -> Pause -> Executing -> Idle -> Loaded, expecting
// each change to complete through the callbacks with `appData`.
inline void expectStateWalk(OMX_HANDLETYPE handle, OMX_PTR appData) {
    auto *record = static_cast<OMX_COMPONENTTYPE *>(handle);
    const OMX_STATETYPE walk[] = {OMX_StateIdle,      OMX_StateExecuting, OMX_StatePause,
                                  OMX_StateExecuting, OMX_StateIdle,      OMX_StateLoaded};
    auto &events = recordedEvents();
    for (OMX_STATETYPE next : walk) {
        events.clear();
        ASSERT_EQ(record->SendCommand(handle, OMX_CommandStateSet, next, nullptr), OMX_ErrorNone);
        ASSERT_EQ(events.size(), 1u) << next;
        EXPECT_EQ(events[0].component, handle);
        EXPECT_EQ(events[0].appData, appData);
        EXPECT_EQ(events[0].event, OMX_EventCmdComplete);
        EXPECT_EQ(events[0].data1, static_cast<OMX_U32>(OMX_CommandStateSet));
        EXPECT_EQ(events[0].data2, static_cast<OMX_U32>(next));
        OMX_STATETYPE state = OMX_StateInvalid;
        EXPECT_EQ(record->GetState(handle, &state), OMX_ErrorNone);
        EXPECT_EQ(state, next);
    }
}

// A plug-in whose core could not be loaded answers every operation with OMX_ErrorUndefined and
// gives no roles.
inline void expectCorelessPlugin(android::OMXPluginBase *plugin, const char *component) {
    char name[128];
    EXPECT_EQ(plugin->enumerateComponents(name, sizeof name, 0), OMX_ErrorUndefined);
    OMX_COMPONENTTYPE *made = nullptr;
    EXPECT_EQ(plugin->makeComponentInstance(component, eventCallbacks(), nullptr, &made),
              OMX_ErrorUndefined);
    EXPECT_EQ(made, nullptr);
    OMX_COMPONENTTYPE stranger = {};
    EXPECT_EQ(plugin->destroyComponentInstance(&stranger), OMX_ErrorUndefined);
    android::Vector<android::String8> roles;
    roles.add(android::String8("stale"));
    EXPECT_EQ(plugin->getRolesOfComponent(component, &roles), OMX_ErrorUndefined);
    EXPECT_TRUE(roles.isEmpty());
}

}  // namespace tavi::test::media
