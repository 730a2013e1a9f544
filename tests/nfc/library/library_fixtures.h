// The NFC library's test settings and field contents, shared by the tests that link the
// library's testable build and the scenario over the shipped library: short poll and RF
// configuration files, a type 2 tag's sense answer, and an NFCIP-1 target's field.
#pragma once

#include <string>

#include "tests/support/hci_model.h"

namespace tavi::test::nfc {

// Short settings: type A, B, F 424 and F 212 with 5 ms gap listens and a 100 ms long listen,
// type A listen mode 1 (SEL_RES 0x40), wait-set 0x07 outside the cycle, SPD time 6.
inline std::string pollConfig(const std::string &selectPollType = "0F") {
    return "selectPollType," + selectPollType +
           "\nrfOnToPollTimeTypeA,0010\nrfOnToPollTimeTypeB,0020\nrfOnToPollTimeTypeF424k,0030\n"
           "rfOnToPollTimeTypeF212k,0040\npollGapListenTimeTypeA,05\npollGapListenTimeTypeB,05\n"
           "pollGapListenTimeTypeF424k,05\nlistenTime,01\ntypeAWait,01\ntypeFWait,00\n"
           "typeBWait,01\nautoPollOffListen,07\nspdTime,06\n";
}
// Byte 2 0x1F, byte 5 (type A) 0xFF, byte 11 (type F) 0x44, byte 14 0x5D with the card-disable bit
// set.
inline const char *rfConfig() {
    return "RF6,1FFFFFFF\nRF7,11223344\nRF8,5D667788\nRF14,99AABBCC\nRF15,DDEEFF00\n";
}

// A type 2 tag in the field: its UID and the tag reader's sense answer for it (SAK 0x00, ATQA
// 0x0044), and a field holding a tag that answers the test poll of `technology`.
const Bytes kType2Uid = {0x04, 0xA2, 0x24, 0xC2, 0x2D, 0x1E, 0x80};
inline Bytes type2Tlvs() {
    // One list, no growing inserts (which an optimising compiler misreads as out of bounds).
    const Bytes &u = kType2Uid;
    return {0x82, 0x01, 0x01, 0x32, 0x07, u[0], u[1], u[2], u[3], u[4], u[5],
            u[6], 0x33, 0x01, 0x00, 0x34, 0x02, 0x44, 0x00, 0x89, 0x01, 0x00};
}
inline HciModel::Field tagField(uint16_t technology, Bytes tlvs, int answers = -1) {
    HciModel::Field f;
    f.kind = HciModel::Field::Kind::Tag;
    f.technology = technology;
    f.senseTlvs = std::move(tlvs);
    f.pollAnswers = answers;
    return f;
}

// An NFCIP-1 target answering the type A test poll and the initiator's sense at 106 kbit/s with
// its NFCID1 01..08 and, as general bytes, the LLCP magic followed by `llcpTlvs`.
inline HciModel::Field nfcipTargetField(const Bytes &llcpTlvs = {}) {
    HciModel::Field f;
    f.kind = HciModel::Field::Kind::Target;
    f.technology = 0x0040;
    f.senseTlvs = {0x82, 0x01, 0x02, 0x35, static_cast<uint8_t>(3 + llcpTlvs.size()),
                   0x46, 0x66, 0x6D};
    f.senseTlvs.insert(f.senseTlvs.end(), llcpTlvs.begin(), llcpTlvs.end());
    const Bytes rest = {0x36, 0x01, 0x00, 0x37, 0x01, 0x0E, 0x22, 0x08, 1,    2,   3,
                        4,    5,    6,    7,    8,    0x23, 0x08, 0,    0,    0,   0,
                        0,    0,    0,    0,    0x89, 0x01, 0x00, 0x81, 0x01, 0x00};
    f.senseTlvs.insert(f.senseTlvs.end(), rest.begin(), rest.end());
    return f;
}

}  // namespace tavi::test::nfc
