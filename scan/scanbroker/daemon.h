// Start-up and accept loop of the scan daemon: the listening socket handed over by the init
// system, the configuration file, the engine's environment, and one detached thread per client.
// Clients are accepted only from the peer uids the configuration allows.
#pragma once

#include <sys/types.h>

#include <vector>

#include "scan/scanbroker/broker_result.h"
#include "scan/scanbroker/config.h"

namespace scanbroker {

extern const char szVersion[];
extern const char szBuild[];

int socketFromEnvironment(const char *name);
int prepareDaemon(const ConfigEntry *configuration);

// Reads, descrambles and parses the configuration file. kBrokerOk with *list set (null when there
// is no file), or kBrokerFailed after logging why.
int loadConfiguration(ConfigEntry **list);

bool peerAllowed(int socket, const std::vector<uid_t> &allowed);

// The program's exit statuses: the accept loop itself never ends, so daemonMain returns only
// when start-up fails.
constexpr int kExitStartFailed = 1;  // no listening socket, or the daemon could not be prepared
constexpr int kExitBadConfiguration = 255;  // the configuration file could not be read

int daemonMain();

}  // namespace scanbroker
