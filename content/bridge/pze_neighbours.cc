// Defaults of the neighbours the host bridge calls before they are built: each answers as an
// empty service (nothing loaded, no stage), never with a faked result. The module that builds a
// neighbour gives its own definition, which takes the place of the weak default here; that
// module's issue then deletes the default.
#include "content/bridge/pze_error.h"
#include "content/player/pz_player.h"

#define PZE_NEIGHBOUR_DEFAULT __attribute__((weak))

PZE_NEIGHBOUR_DEFAULT int32_t CPlayer::LoadProject(const char *) { return ERR_FILENOTFOUND; }
PZE_NEIGHBOUR_DEFAULT int32_t CPlayer::StageInit(const RECT *, const RECT *, bool) {
    return ERR_OK;
}
PZE_NEIGHBOUR_DEFAULT int32_t CPlayer::ProjectInit(void (*)(void *), void *, int, bool) {
    return ERR_OK;
}
PZE_NEIGHBOUR_DEFAULT POINT CPlayer::GetStageSize() { return POINT{0, 0}; }
PZE_NEIGHBOUR_DEFAULT bool CPlayer::IsStageOK() { return false; }
PZE_NEIGHBOUR_DEFAULT void CPlayer::MakeScore() {}
PZE_NEIGHBOUR_DEFAULT int32_t CPlayer::RenderStage() { return ERR_OK; }
PZE_NEIGHBOUR_DEFAULT void CPlayer::FrameTimeWait(void (*)()) {}
PZE_NEIGHBOUR_DEFAULT const char *CPlayer::GetJumpProjectName() { return ""; }
PZE_NEIGHBOUR_DEFAULT void CPlayer::ReleaseProject() {}
PZE_NEIGHBOUR_DEFAULT bool CPlayer::CastCheck(int, int) { return false; }
