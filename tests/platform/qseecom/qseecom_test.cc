// Tests of the secure-environment stand-in's own checks, the ones a driver makes: which
// application may load, where requests and replies may lie, where ION addresses go, and what an
// ION allocation must ask for.
#include <QSEEComAPI.h>
#include <ion/ion.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/qseecom/qsee_control.h"

namespace {

// Drives the QSEECom and ION calls directly and compares their return codes, mostly through tables
// in which a refused row differs from an accepted one in a single value. A test starts the
// application, works in the shared buffer its handle exposes and shuts it down again. The ION test
// also needs an allocation and a share descriptor before it can send addresses. Live counts read
// at the end of two tests show that instances and buffers were given back, so a test must release
// what it starts.
constexpr const char *kFolder = "/system/etc/firmware";

TEST(QseeStandIn, OnlyTheKnownApplicationLoads) {
    struct Case {
        const char *folder;
        const char *name;
        uint32_t size;
        int rc;
    } cases[] = {
        {kFolder, "mlserverapp", 2048, 0},  {"/vendor/firmware", "mlserverapp", 2048, -1},
        {kFolder, "otherapp", 2048, -1},    {kFolder, "mlserverapp", 4096, -1},
        {nullptr, "mlserverapp", 2048, -1}, {kFolder, nullptr, 2048, -1},
    };
    for (const Case &c : cases) {
        QSEECom_handle *handle = nullptr;
        EXPECT_EQ(QSEECom_start_app(&handle, c.folder, c.name, c.size), c.rc);
        // The handle must agree with the return code: set on success, still null after a refused
        // start.
        EXPECT_EQ(handle != nullptr, c.rc == 0);
        if (handle != nullptr) {
            EXPECT_EQ(QSEECom_shutdown_app(&handle), 0);
            EXPECT_EQ(handle, nullptr);
        }
    }
    EXPECT_EQ(tavi::qsee::liveInstances(), 0);
    // Shutting down through a null handle is an error, not a silent success.
    QSEECom_handle *none = nullptr;
    EXPECT_EQ(QSEECom_shutdown_app(&none), -1);
}

TEST(QseeStandIn, RequestsMustLieInsideTheSharedBuffer) {
    QSEECom_handle *h = nullptr;
    ASSERT_EQ(QSEECom_start_app(&h, kFolder, "mlserverapp", 2048), 0);
    uint8_t *buf = h->ion_sbuffer;
    uint8_t outside[64] = {};
    EXPECT_EQ(QSEECom_send_cmd(h, buf, 64, buf, 64), 0);
    // Being inside the buffer is not enough. A 63-byte request and a 128-byte reply both fit in
    // the 2048 bytes and are still refused.
    EXPECT_EQ(QSEECom_send_cmd(h, buf, 63, buf, 64), -1);
    EXPECT_EQ(QSEECom_send_cmd(h, buf, 64, buf, 128), -1);
    EXPECT_EQ(QSEECom_send_cmd(h, outside, 64, buf, 64), -1);
    // This request would end at 2048 - 63 + 64 = 2049, one byte past the end. The next call ends
    // at exactly 2048 and is accepted.
    EXPECT_EQ(QSEECom_send_cmd(h, buf + 2048 - 63, 64, buf, 64), -1);
    EXPECT_EQ(QSEECom_send_cmd(h, buf + 2048 - 64, 64, buf + 2048 - 64, 64), 0);
    QSEECom_ion_fd_info none{};
    EXPECT_EQ(QSEECom_send_modified_cmd(h, buf, 64, buf + 2048, 64, &none), -1);
    // Here both regions fit, since 0x700 + 64 = 1856 is below 2048. The null descriptor table is
    // what differs from a normal call.
    EXPECT_EQ(QSEECom_send_modified_cmd(h, buf, 64, buf + 0x700, 64, nullptr), -1);
    EXPECT_EQ(QSEECom_shutdown_app(&h), 0);
}

TEST(QseeStandIn, IonEntriesSitAtOffsetsFourAndEightAndNameLiveBuffers) {
    const char *base = getenv("TAVI_TEST_TMPDIR");
    std::string path = std::string(base != nullptr ? base : "/tmp") + "/ion";
    // An ordinary file plays the device. It has to be created first, because the open used for the
    // test is read-only and does not create it.
    int made = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    close(made);
    int dev = open(path.c_str(), O_RDONLY);
    ASSERT_GE(dev, 0);
    ion_allocation_data alloc{};
    alloc.len = 0x10000;
    alloc.align = 4096;
    alloc.heap_id_mask = 0x8000000;
    ASSERT_EQ(ion_alloc(dev, &alloc), 0);
    int share = -1;
    ASSERT_EQ(ion_map(dev, alloc.handle, &share), 0);

    QSEECom_handle *h = nullptr;
    ASSERT_EQ(QSEECom_start_app(&h, kFolder, "mlserverapp", 2048), 0);
    uint8_t *buf = h->ion_sbuffer;
    struct Case {
        uint32_t first, second;
        int fd;
        int rc;
    } cases[] = {{4, 8, share, 0}, {12, 8, share, -1}, {4, 60, share, -1}, {4, 8, 999, -1}};
    for (const Case &c : cases) {
        // Clears the recorded requests, so that at(0) below is this row's request. The handle and
        // the ION allocation stay usable afterwards.
        tavi::qsee::reset();
        memset(buf, 0, 64);
        buf[0] = 10;  // read a PCR
        buf[12] = 0;
        // Byte 14 is the third byte of a little-endian word at offset 12, so 1 there means
        // 0x10000, the length allocated above.
        buf[14] = 1;  // ION length 0x10000
        buf[20] = 20;
        QSEECom_ion_fd_info info{};
        info.data[0] = {c.fd, c.first};
        info.data[1] = {c.fd, c.second};
        EXPECT_EQ(QSEECom_send_modified_cmd(h, buf, 64, buf + 0x700, 64, &info), c.rc);
        if (c.rc == 0) {
            uint32_t token = tavi::qsee::requests().at(0).ionToken;
            uint32_t at4, at8;
            // After the send, both words of the request hold the buffer's token in place of the
            // zeros written before.
            memcpy(&at4, buf + 4, 4);
            memcpy(&at8, buf + 8, 4);
            EXPECT_EQ(at4, token);
            EXPECT_EQ(at8, token);
        }
    }
    EXPECT_EQ(QSEECom_shutdown_app(&h), 0);
    // The share descriptor is closed as well as the handle freed before the live count is expected
    // to be zero.
    close(share);
    EXPECT_EQ(ion_free(dev, alloc.handle), 0);
    EXPECT_EQ(ion_free(dev, alloc.handle), -1) << "a handle is freed once";
    close(dev);
    EXPECT_EQ(tavi::qsee::liveIonBuffers(), 0);
}

TEST(QseeStandIn, IonAllocationsAskForTheSecureHeap) {
    const char *base = getenv("TAVI_TEST_TMPDIR");
    std::string path = std::string(base != nullptr ? base : "/tmp") + "/ion2";
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
    int dev = open(path.c_str(), O_RDONLY);
    struct Case {
        size_t len, align;
        unsigned mask, flags;
        int rc;
    } cases[] = {
        {4096, 4096, 0x8000000, 0, 0}, {4095, 4096, 0x8000000, 0, -1},
        {0, 4096, 0x8000000, 0, -1},   {4096, 64, 0x8000000, 0, -1},
        {4096, 4096, 0x1, 0, -1},      {4096, 4096, 0x8000000, 1, -1},
    };
    // The first row is the accepted one; each later row spoils one field: length (4095, then 0),
    // alignment, heap mask or flags.
    for (const Case &c : cases) {
        ion_allocation_data a{c.len, c.align, c.mask, c.flags, 0};
        EXPECT_EQ(ion_alloc(dev, &a), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(ion_free(dev, a.handle), 0);
        }
    }
    ion_allocation_data a{4096, 4096, 0x8000000, 0, 0};
    EXPECT_EQ(ion_alloc(-1, &a), -1) << "a device that is not open";
    close(dev);
    EXPECT_STREQ(ion_device_path(),
                 getenv("TAVI_ION_DEVICE") != nullptr ? getenv("TAVI_ION_DEVICE") : "/dev/ion");
}

}  // namespace
