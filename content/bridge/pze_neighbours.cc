// Defaults of the neighbours the host bridge calls before they are built: each answers as an
// empty service (no stage, nothing loaded), never with a faked result. The module that builds a
// neighbour replaces its default here by its own definition, and then deletes the default.
#include "content/player/pz_player.h"

__attribute__((weak)) bool CPlayer::IsStageOK() { return false; }
