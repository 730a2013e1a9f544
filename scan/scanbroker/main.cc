// scanbrokerd: the malware-scan broker daemon. Started by the init system with its listening
// socket in ANDROID_SOCKET_scanbrokerd; serves scan, removal and update requests of local clients
// through the scan engine library it loads at start.
#include "scan/scanbroker/daemon.h"

int main() { return scanbroker::daemonMain(); }
