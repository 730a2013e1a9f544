// A scripted stand-in for the engine's protocol adapter, for tests that drive one exchange (an HTTP
// request, a session's first packages) on the real engine thread. The test installs the adapter's
// table as the engine's extension; each trigger the engine runs then goes, by its type, to the
// handler of the test's script, with the exchange the test is driving. Between exchanges, and
// during the engine's shutdown, triggers are ignored.
//
// The exchange type needs a `done` flag (bool or std::atomic<bool>) that its script sets when the
// exchange has ended; finish() waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/engine/core/qxa_trigger.h"

namespace tavi::test::dm {

template <class Exchange>
class ScriptedAdapter {
  public:
    // What the script does with one trigger type, on the engine thread.
    using Handler = void (*)(Exchange &, const TRG_Data &);
    struct Step {
        uint32_t type;
        Handler handle;
    };
    // Runs first for every trigger while an exchange is installed, under the adapter's lock (the
    // lock start() and finish() take to install and remove the exchange): records what the test
    // reads, and returns false to ignore the trigger.
    using Admit = bool (*)(Exchange &, const TRG_Data &);

    // The script the triggers go to: a type it does not list is ignored.
    static void setScript(std::span<const Step> steps, Admit admit = nullptr) {
        std::lock_guard guard(lock_);
        steps_ = steps;
        admit_ = admit;
    }

    // The engine extension to install with QXA_CORE_TDMAdapater_setExtension.
    static const QXA_CORE_TDMVtable *table() { return &kTable; }

    // The engine thread's event function.
    static int32_t runEngine(void *) {
        (void)QXA_run();
        return 1;
    }

    // The exchange being driven, or null (for observers that run on the engine thread).
    static Exchange *current() { return exchange_; }

    // Installs x and triggers a DM session for it; returns the trigger's result.
    static uint16_t start(Exchange &x) {
        {
            std::lock_guard guard(lock_);
            exchange_ = &x;
        }
        return QXA_triggerDMSession(nullptr, nullptr, nullptr, 0,
                                    QXA_createSessionContext("test", nullptr));
    }

    // Waits up to `limit` for x.done, then removes x; returns x.done.
    static bool finish(Exchange &x, std::chrono::seconds limit = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!x.done && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard guard(lock_);
        exchange_ = nullptr;
        return x.done;
    }

  private:
    static uint16_t step(TRG_Data *r) {
        Exchange *x;
        Handler handle = nullptr;
        {
            std::lock_guard guard(lock_);
            x = exchange_;
            if (x == nullptr) return 0;
            if (admit_ != nullptr && !admit_(*x, *r)) return 0;
            for (const Step &s : steps_) {
                if (s.type == r->type) handle = s.handle;
            }
        }
        if (handle != nullptr) handle(*x, *r);
        return 0;
    }
    static uint16_t init() { return 0; }
    static void term() {}

    static inline const QXA_CORE_TDMVtable kTable = {init, step, term};
    static inline std::mutex lock_;
    static inline Exchange *exchange_ = nullptr;
    static inline std::span<const Step> steps_;
    static inline Admit admit_ = nullptr;
};

}  // namespace tavi::test::dm
