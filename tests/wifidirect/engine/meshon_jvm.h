// Shared helpers of the sharing engine's JVM tests: the fixture class's natives called by name,
// the recorder callback, request builders, and the loopback UDP peers of meshon_udp.h.
#pragma once

#include <jni.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/wifidirect/engine/meshon_messages.h"
#include "tests/wifidirect/engine/meshon_udp.h"

namespace tavi::test::meshon {

constexpr uint16_t kTag = 0x1234;
constexpr uint32_t kPid = 4242;

void loadEngine();  // loads the library once and registers a fresh recorder
std::optional<Bytes> callNative(const char *name, const Bytes &message);
jint start(const std::string &arguments);  // Start, with the standard streams kept
bool setCallback();
std::vector<Bytes> signals();  // what the recorder received so far
void clearSignals();
void scriptAnswer(int type, const Bytes &reply);  // empty: no answer
void scriptThrow(int type, bool on);
// On a signal of the type the callback sends the request through AppStatus on another Java
// thread and waits for it (empty: no relay); relayed() gives the replies, empty when none came.
void scriptRelay(int type, const Bytes &request);
std::vector<Bytes> relayed();
// Polls the recorder for a signal of the type; the first one found, if any within the time.
std::optional<Bytes> waitSignal(uint8_t type, int timeout_ms = 2000);
size_t countSignals(uint8_t type);

std::string tmpPath(const char *name);

// Starts the engine with its test settings (null device and interface in the scratch directory,
// the loopback interface unless another is named), optionally with a loader listening on 20112.
void startEngine(const std::string &arguments, int *loader_fd = nullptr,
                 const char *interface = "lo");
// Ends a running engine through a destroy message, so that no engine thread outlives the tests.
void stopEngine(uint16_t control_port);
// Unregisters the application kTag (the last one): checks the reply 104 and that the engine no
// longer answers within `ms` of the request.
void unregisterLastAndExpectExit(int ms);

}  // namespace tavi::test::meshon
