// Provisioning services: key verification through the attestation client (the marker file on
// request) and the provisioning index, written once as a 4-byte little-endian integer and then
// only read.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "attest/prov/attest_prov.h"
#include "attest/prov/attest_settings.h"
#include "attest/prov/attest_util_internal.h"
#include "attest/tz/tz_attest.h"

#define PROV_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr unsigned kMaxIndexText = 10;
constexpr char kMarker[] = {'O', 'K'};

// The leading number of `text` as atoi reads it (blanks, a sign, digits), refused when it does
// not fit a 32-bit int.
bool parseIndex(const char *text, int32_t *value) {
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

PROV_API int MLProv_Verify(int flag) {
    int rc = mirrorlink_verify_keys();
    if (rc != ATTEST_OK) {
        PROV_LOGE("%s : private key verification failed", __func__);
        return rc;
    }
    if (flag == 0 &&
        MLUtilSave2File(kMarker, sizeof kMarker, attest::markerPath().c_str()) != ATTEST_OK) {
        PROV_LOGE("%s : Succeed processing, but failed to create result file", __func__);
        return ATTEST_FAILED;
    }
    return ATTEST_OK;
}

PROV_API int MLProv_WriteIndex(const char *text, unsigned length) {
    if (text == nullptr) {
        PROV_LOGE("%s : Invalid argument", __func__);
        return ATTEST_FAILED;
    }
    if (length > kMaxIndexText) {
        PROV_LOGE("%s : Index is too long", __func__);
        return ATTEST_FAILED;
    }
    char buffer[kMaxIndexText + 1] = {};
    memcpy(buffer, text, strnlen(text, length));
    int32_t value = 0;
    if (!parseIndex(buffer, &value)) {
        PROV_LOGE("%s : Invalid argument", __func__);
        return ATTEST_FAILED;
    }
    std::string folder = attest::indexFolder();
    if (MLUtilChkFsExist(folder.c_str()) != 0 && MLUtilMkDir(folder.c_str()) != ATTEST_OK) {
        PROV_LOGE("%s : Fail to make dir", __func__);
        return ATTEST_FAILED;
    }
    std::string path = attest::indexPath();
    if (MLUtilChkFsExist(path.c_str()) == 0) {
        PROV_LOGE("%s : Index is already exist. Not permit overwriting", __func__);
        return ATTEST_FAILED;
    }
    uint8_t bytes[4] = {uint8_t(value), uint8_t(uint32_t(value) >> 8),
                        uint8_t(uint32_t(value) >> 16), uint8_t(uint32_t(value) >> 24)};
    return MLUtilSave2File(bytes, sizeof bytes, path.c_str());
}

PROV_API int MLProv_ReadIndex(int *index) {
    if (index == nullptr) {
        PROV_LOGE("%s : Invalid argument", __func__);
        return ATTEST_FAILED;
    }
    // One byte more than the index, so that a longer file is seen as what it is.
    uint8_t bytes[5] = {};
    int got = 0;
    int rc = attest::readFileCounted("MLUtilReadFile", attest::indexPath().c_str(), bytes,
                                     sizeof bytes, &got);
    if (rc == ATTEST_NOT_OPENED) {
        *index = 0;
        PROV_LOGE("%s : Not exist index file. Return default index value 0", __func__);
        return ATTEST_OK;
    }
    if (rc == ATTEST_OK && got != 4) rc = ATTEST_FAILED;
    if (rc != ATTEST_OK) {
        PROV_LOGE("%s : General Failure(%d)", __func__, rc);
        return ATTEST_FAILED;
    }
    *index = static_cast<int32_t>(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                                  uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
    PROV_LOGD("%s : index = %d\n", __func__, *index);
    return ATTEST_OK;
}
