// Start-up and accept loop of the scan daemon: the listening socket handed over by the init
// system, the configuration file, the engine's environment, and one detached thread per client.
// Clients are accepted only from the peer uids the configuration allows.
#pragma once

#include <sys/types.h>

#include <vector>

#include "scan/scanbroker/config.h"

namespace scanbroker {

extern const char szVersion[];
extern const char szBuild[];

int socketFromEnvironment(const char *name);
int prepareDaemon(const ConfigEntry *configuration);

// Reads, descrambles and parses the configuration file. 0 with *list set (null when there is no
// file), or -1 after logging why.
int loadConfiguration(ConfigEntry **list);

bool peerAllowed(int socket, const std::vector<uid_t> &allowed);

int daemonMain();

}  // namespace scanbroker
