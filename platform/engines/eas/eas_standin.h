// What the ActiveSync engine stand-in offers tests besides the engine's own entry points: the
// record of every engine call (one line per call, arguments in order), the results it is to
// return, and the release of everything handed over to it (request lists, their items, request
// records), so that leak checking covers the bridge alone.
//
// A call line reads `name(arg,arg,...)`: numbers in decimal, texts in double quotes with every
// byte outside printable ASCII (and the quote and backslash) written \xNN, a null text or item
// as null, an item as #n (the n-th item made since the last reset), an address as pointerText()
// gives it.
#pragma once

#include <jni.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/engines/eas/eas_engine.h"

namespace eas_standin {

struct Script {
    std::optional<std::string> classCollectionId;  // EAS_ProcessGetClassCollectionID's text
    std::optional<std::string> deviceIdPrefix;     // EAS_GetDeviceIdPrefix's text
    int32_t result = 0;                            // every int result
    bool nullItems = false;                        // item builders return null
    // Runs inside EASHttpQ_STOP_JAVA_CB, after the call is recorded.
    std::function<void(int32_t queue)> onStop;
};

// Forgets every call, frees every list, item and record handed over, drops the kept class and
// restores the default script.
EAS_ENGINE_API void reset();
// Forgets the calls recorded so far, keeping everything else.
EAS_ENGINE_API void forgetCalls();
EAS_ENGINE_API Script &script();
EAS_ENGINE_API std::vector<std::string> calls();
EAS_ENGINE_API std::string pointerText(const void *address);
// The items of a list in order, each as "kind:#n".
EAS_ENGINE_API std::vector<std::string> listItems(const EASRequestData *list);
// The list's invariant, checked after every append: its count is the number of items from head
// on, and tail is the last of them. (A list whose head the bridge cleared starts again at its
// next append.)
EAS_ENGINE_API bool listIsSound(const EASRequestData *list);
// A record the bridge leaves to the engine: freed with free() at the next reset.
EAS_ENGINE_API void takeOver(void *record);
// The bytes of the last data callback.
EAS_ENGINE_API std::vector<uint8_t> lastData();
// The class handed to JNI_StartEAS, kept as a global reference until the next reset.
EAS_ENGINE_API jclass startedClass();

}  // namespace eas_standin
