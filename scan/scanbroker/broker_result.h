// The results the scan daemon's modules share: a call that can fail answers kBrokerOk when it did
// its work and kBrokerFailed when it did not (after logging why, where the module logs). A result
// that one call alone answers is named in that call's own header, beside its declaration (the
// engine adapter's scan and update results in engine.h, the program's exit statuses in
// daemon.h); the wire's result values are named beside their messages in packet.h.
#pragma once

namespace scanbroker {

inline constexpr int kBrokerOk = 0;
inline constexpr int kBrokerFailed = -1;

}  // namespace scanbroker
