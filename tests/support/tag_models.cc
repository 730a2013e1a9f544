// The tag models of tag_models.h.
#include "tests/support/tag_models.h"

#include <algorithm>

namespace tavi::test {

// Plays the tag's side of four tag types against memory held in a byte vector. command() counts
// and logs what the reader sent, then lets absence and the scripted failure go first, and only
// then asks the type's answer(). Writes change the memory that later reads return, and types 2 and
// 4 also remember a selected sector or file between commands. That state outlasts a spell out of
// the field, as setPresent() changes nothing but its flag.
TagReply TagModel::command(const TagBytes &cmd) {
    ++commands_;
    log_.push_back(cmd);
    if (!present_) return silence();
    // The counter has already moved, so after 5 commands failAt(1) stores 6 and hits the next one.
    // The count never goes back, so a failure strikes once; if the tag is absent at that command,
    // it is passed over.
    if (commands_ == failAt_) return {failKind_, {}};
    return answer(cmd);
}

// --- type 1 -----------------------------------------------------------------------------------

TagReply Type1Tag::answer(const TagBytes &cmd) {
    // Both lengths end in UID0-3: code, address and one data byte make 7, code, block and eight
    // data bytes make 14. Checking the length first keeps the reach back from the end inside the
    // command.
    if (cmd.size() != 7 && cmd.size() != 14) return silence();
    if (!std::equal(mem_.begin(), mem_.begin() + 4, cmd.end() - 4)) return silence();
    const uint8_t code = cmd[0];
    if (code == 0x00 && cmd.size() == 7) {
        TagBytes a = {hr0_, hr1_};
        a.insert(a.end(), mem_.begin(), mem_.begin() + 120);
        return data(a);
    }
    if ((code == 0x53 || code == 0x1A) && cmd.size() == 7) {
        const size_t addr = cmd[1];
        if (addr >= mem_.size()) return silence();
        // 0x53 replaces the byte, 0x1A can only set bits: 0x21 written over 0x12 leaves 0x33. The
        // answer carries the stored byte, not the one sent.
        mem_[addr] = code == 0x53 ? cmd[2] : static_cast<uint8_t>(mem_[addr] | cmd[2]);
        return data({cmd[1], mem_[addr]});
    }
    if (cmd.size() != 14) return silence();
    const size_t block = cmd[1];
    if (code == 0x10) {
        // The segment number sits in the upper four bits: 0x10 reads bytes 128 to 255. A segment
        // that only partly fits gets silence.
        const size_t base = static_cast<size_t>(cmd[1] >> 4) * 128;
        if (base + 128 > mem_.size()) return silence();
        TagBytes a = {cmd[1]};
        a.insert(a.end(), mem_.begin() + static_cast<long>(base),
                 mem_.begin() + static_cast<long>(base + 128));
        return data(a);
    }
    // With 512 bytes of memory, block 63 ends exactly at 512 and is served, while block 64 gets
    // silence.
    if (block * 8 + 8 > mem_.size()) return silence();
    auto at = mem_.begin() + static_cast<long>(block * 8);
    if (code == 0x02) {
        TagBytes a = {cmd[1]};
        a.insert(a.end(), at, at + 8);
        return data(a);
    }
    if (code == 0x54 || code == 0x1B) {
        for (size_t i = 0; i < 8; ++i)
            at[static_cast<long>(i)] =
                code == 0x54 ? cmd[2 + i]
                             : static_cast<uint8_t>(at[static_cast<long>(i)] | cmd[2 + i]);
        TagBytes a = {cmd[1]};
        a.insert(a.end(), at, at + 8);
        return data(a);
    }
    return silence();
}

// --- type 2 -----------------------------------------------------------------------------------

Type2Tag Type2Tag::make(size_t bytes, const TagBytes &cc, const TagBytes &data,
                        const TagBytes &uid) {
    // `bytes` must cover 16 plus the data, and `uid` must hold 7 bytes. The container has room for
    // 4 bytes, 12 to 15, before the data begins.
    TagBytes m(bytes, 0);
    // UID0-2, BCC0, UID3-6, BCC1, internal, lock bytes.
    m[0] = uid[0];
    m[1] = uid[1];
    m[2] = uid[2];
    // 0x88 is the cascade tag that precedes UID0-2 on the air, so it counts in the check byte. The
    // default UID gives 0x88 ^ 0x04 ^ 0xA2 ^ 0x24 = 0x0A here and 0x71 in byte 8.
    m[3] = static_cast<uint8_t>(0x88 ^ uid[0] ^ uid[1] ^ uid[2]);
    for (int i = 0; i < 4; ++i) m[4 + i] = uid[3 + i];
    m[8] = static_cast<uint8_t>(uid[3] ^ uid[4] ^ uid[5] ^ uid[6]);
    m[9] = 0x48;
    std::copy(cc.begin(), cc.end(), m.begin() + 12);
    std::copy(data.begin(), data.end(), m.begin() + 16);
    return Type2Tag(std::move(m));
}

TagReply Type2Tag::answer(const TagBytes &cmd) {
    // After an accepted first packet, whatever comes next is taken as the second one. The flag
    // falls before the checks, so a refused packet also ends the exchange and leaves the old
    // sector selected. With 2048 bytes, sector 1 is accepted by silence and sector 2 gets the NAK.
    if (selectPending_) {
        selectPending_ = false;
        if (cmd.size() != 4) return fourBit(0x0);
        if (static_cast<size_t>(cmd[0]) * 1024 >= mem_.size()) return fourBit(0x0);
        sector_ = cmd[0];
        return silence();
    }
    if (cmd.empty()) return silence();
    // Presence frames: HLTA is not answered, WUPA gives ATQA, each cascade level's SELECT its SAK.
    if (cmd == TagBytes{0x50, 0x00}) return silence();
    if (cmd == TagBytes{0x52}) return data({0x44, 0x00});
    if (cmd.size() == 7 && (cmd[0] == 0x93 || cmd[0] == 0x95) && cmd[1] == 0x70) {
        // Level 1 carries the cascade tag and UID0-2, level 2 carries UID3-6. SAK 0x04 tells the
        // reader that the UID goes on, 0x00 that it is complete.
        const TagBytes level = cmd[0] == 0x93 ? TagBytes{0x88, mem_[0], mem_[1], mem_[2]}
                                              : TagBytes{mem_[4], mem_[5], mem_[6], mem_[7]};
        const uint8_t bcc = static_cast<uint8_t>(cmd[2] ^ cmd[3] ^ cmd[4] ^ cmd[5]);
        if (!std::equal(level.begin(), level.end(), cmd.begin() + 2) || bcc != cmd[6])
            return silence();
        return data({static_cast<uint8_t>(cmd[0] == 0x93 ? 0x04 : 0x00)});
    }
    const size_t base = sectorBase();
    // The last sector may be shorter than 1 KB. The base lies inside the memory because the sector
    // select refuses sectors that begin at or past its end.
    const size_t sectorLen = std::min<size_t>(1024, mem_.size() - base);
    switch (cmd[0]) {
        case 0x30: {
            if (cmd.size() != 2) return silence();
            const size_t addr = static_cast<size_t>(cmd[1]) * 4;
            if (addr >= sectorLen) return fourBit(0x0);
            TagBytes out(16);
            // In a full sector, page 255 starts at 1020 and yields bytes 1020 to 1023, then 0 to
            // 11 of the same sector.
            for (size_t i = 0; i < 16; ++i) out[i] = mem_[base + (addr + i) % sectorLen];
            return data(out);
        }
        case 0xA2: {
            if (cmd.size() != 6) return fourBit(0x0);
            const size_t addr = static_cast<size_t>(cmd[1]) * 4;
            // Pages 0 and 1 are barred in sector 0 only; in later sectors the same page numbers
            // are ordinary memory.
            if (addr + 4 > sectorLen || (base == 0 && cmd[1] < 2)) return fourBit(0x0);
            std::copy(cmd.begin() + 2, cmd.end(), mem_.begin() + static_cast<long>(base + addr));
            return fourBit(0xA);
        }
        case 0xC2:
            if (cmd.size() != 2 || cmd[1] != 0xFF || mem_.size() <= 1024) return fourBit(0x0);
            selectPending_ = true;
            return fourBit(0xA);
        default:
            return silence();
    }
}

// --- type 3 -----------------------------------------------------------------------------------

void Type3Tag::setAttr(uint8_t ver, uint8_t nbr, uint8_t nbw, uint16_t nmaxb, uint8_t writeFlag,
                       uint8_t rwFlag, uint32_t ln, int badSum) {
    // Needs at least one block. Bytes 5 to 8 stay zero from the fill, and only the low 24 bits of
    // `ln` are kept.
    uint8_t *b = mem_.data();
    std::fill(b, b + 16, 0);
    b[0] = ver;
    b[1] = nbr;
    b[2] = nbw;
    b[3] = static_cast<uint8_t>(nmaxb >> 8);
    b[4] = static_cast<uint8_t>(nmaxb);
    b[9] = writeFlag;
    b[10] = rwFlag;
    b[11] = static_cast<uint8_t>(ln >> 16);
    b[12] = static_cast<uint8_t>(ln >> 8);
    b[13] = static_cast<uint8_t>(ln);
    // The checksum adds bytes 0 to 13 and is stored high byte first: 0x10, 4, 1, 13 and an RWFlag
    // of 1, the rest zero, give 35, stored as 0x00 0x23. A `badSum` of 0 or more replaces it.
    unsigned sum = 0;
    for (int i = 0; i < 14; ++i) sum += b[i];
    if (badSum >= 0) sum = static_cast<unsigned>(badSum);
    b[14] = static_cast<uint8_t>(sum >> 8);
    b[15] = static_cast<uint8_t>(sum);
}

TagReply Type3Tag::answer(const TagBytes &cmd) {
    // 13 bytes are the code, 8 of IDm, the number of services, the service code low byte first and
    // the block count. The fixed offsets below rely on an 8-byte IDm.
    if (cmd.size() < 13 || (cmd[0] != 0x06 && cmd[0] != 0x08)) return silence();
    const bool check = cmd[0] == 0x06;
    TagBytes head = {static_cast<uint8_t>(cmd[0] + 1)};
    head.insert(head.end(), idm_.begin(), idm_.end());
    auto status = [&](uint8_t f1, uint8_t f2) {
        TagBytes a = head;
        a.push_back(f1);
        a.push_back(f2);
        return data(a);
    };
    if (!std::equal(idm_.begin(), idm_.end(), cmd.begin() + 1)) return status(0x01, 0xA6);
    const uint8_t service = check ? 0x0B : 0x09;
    if (cmd[9] != 0x01 || cmd[10] != service || cmd[11] != 0x00) return status(0x01, 0xA2);
    const size_t count = cmd[12];
    size_t i = 13;
    std::vector<size_t> blocks;
    for (size_t k = 0; k < count; ++k) {
        if (i + 2 > cmd.size()) return status(0x01, 0xA2);
        // An element is 0x80 and a one-byte block number, or 0x00 and a two-byte one, low byte
        // first: 00 2C 01 names block 300.
        if (cmd[i] == 0x80) {
            blocks.push_back(cmd[i + 1]);
            i += 2;
        } else if (cmd[i] == 0x00 && i + 3 <= cmd.size()) {
            blocks.push_back(static_cast<size_t>(cmd[i + 1]) | static_cast<size_t>(cmd[i + 2])
                                                                   << 8);
            i += 3;
        } else {
            return status(0x01, 0xA2);
        }
        // The whole list is checked before any block is written, so an Update with one bad block
        // leaves the memory as it was.
        if (blocks.back() * 16 + 16 > mem_.size()) return status(0x01, 0xA2);
    }
    if (check) {
        TagBytes a = head;
        a.insert(a.end(), {0x00, 0x00, static_cast<uint8_t>(count)});
        for (size_t b : blocks)
            a.insert(a.end(), mem_.begin() + static_cast<long>(b * 16),
                     mem_.begin() + static_cast<long>(b * 16 + 16));
        return data(a);
    }
    // i now stands where the data begins. Two blocks in the short form need 13 + 4 + 32 = 49 bytes
    // exactly.
    if (cmd.size() != i + count * 16) return status(0x01, 0xA2);
    // Blocks are written in list order, so if a block is named twice, the later data stays.
    for (size_t k = 0; k < count; ++k)
        std::copy(cmd.begin() + static_cast<long>(i + k * 16),
                  cmd.begin() + static_cast<long>(i + k * 16 + 16),
                  mem_.begin() + static_cast<long>(blocks[k] * 16));
    return status(0x00, 0x00);
}

// --- type 4 -----------------------------------------------------------------------------------

namespace {
const TagBytes kOk = {0x90, 0x00};
TagBytes sw(uint8_t a, uint8_t b) { return {a, b}; }
TagBytes cat(TagBytes a, const TagBytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

Type4Tag::Type4Tag(TagBytes cc, TagBytes ndefFile, Options options)
    : cc_(std::move(cc)), ndef_(std::move(ndefFile)), options_(options) {}

TagBytes Type4Tag::cc(uint16_t mle, uint16_t mlc, uint16_t fileId, uint16_t fileSize, uint8_t write,
                      uint8_t version) {
    // The file id lands in bytes 9 and 10, where answer() looks it up to recognise the NDEF file.
    return {0x00,
            0x0F,
            version,
            static_cast<uint8_t>(mle >> 8),
            static_cast<uint8_t>(mle),
            static_cast<uint8_t>(mlc >> 8),
            static_cast<uint8_t>(mlc),
            0x04,
            0x06,
            static_cast<uint8_t>(fileId >> 8),
            static_cast<uint8_t>(fileId),
            static_cast<uint8_t>(fileSize >> 8),
            static_cast<uint8_t>(fileSize),
            0x00,
            write};
}

TagReply Type4Tag::answer(const TagBytes &cmd) {
    // Commands are compared whole, so the 2.0 form matches only with its closing 0x00 and the 1.0
    // form only without one.
    static const TagBytes kAidV2 = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76,
                                    0x00, 0x00, 0x85, 0x01, 0x01, 0x00};
    static const TagBytes kAidV1 = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2,
                                    0x76, 0x00, 0x00, 0x85, 0x01, 0x00};
    // An R(NAK) is answered by the R(ACK) of the other block number.
    if (cmd.size() == 1 && (cmd[0] & 0xFE) == 0xB2)
        return data({static_cast<uint8_t>(0xA2 | ((cmd[0] & 1) ^ 1))});
    if (cmd.size() < 4 || cmd[0] != 0x00) return data(sw(0x6E, 0x00));
    if (cmd == kAidV2 || cmd == kAidV1) {
        appSelected_ = cmd == kAidV2 ? options_.acceptV2 : options_.acceptV1;
        // Selecting the application drops the selected file, even when the version is refused, so
        // the reader must select a file again.
        selected_ = 0;
        return data(appSelected_ ? kOk : sw(0x6A, 0x82));
    }
    if (cmd[1] == 0xA4 && cmd[2] == 0x00 && cmd.size() == 7 && cmd[4] == 0x02) {
        const uint16_t id = static_cast<uint16_t>(cmd[5] << 8 | cmd[6]);
        const uint16_t ndefId = cc_.size() >= 11 ? static_cast<uint16_t>(cc_[9] << 8 | cc_[10]) : 0;
        if (!appSelected_) return data(sw(0x6A, 0x82));
        if (id == 0xE103) {
            selected_ = 1;
        } else if (id == ndefId) {
            selected_ = 2;
        } else {
            return data(sw(0x6A, 0x82));
        }
        return data(kOk);
    }
    // A refused file select leaves the earlier choice standing. With no file selected, any other
    // command ends here with 69 86, whatever its instruction.
    TagBytes *file = selected_ == 1 ? &cc_ : selected_ == 2 ? &ndef_ : nullptr;
    if (file == nullptr) return data(sw(0x69, 0x86));
    const size_t offset = static_cast<size_t>(cmd[2] << 8 | cmd[3]);
    if (cmd[1] == 0xB0 && cmd.size() == 5) {
        if (offset > file->size()) return data(sw(0x6B, 0x00));
        // Le 0 asks for 256 bytes, cut to what the file has left: offset 10 in a 20-byte file
        // gives 10 bytes. An offset right at the end gives 90 00 with no data.
        const size_t le = cmd[4] == 0 ? 256 : cmd[4];
        const size_t n = std::min(le, file->size() - offset);
        return data(cat(TagBytes(file->begin() + static_cast<long>(offset),
                                 file->begin() + static_cast<long>(offset + n)),
                        kOk));
    }
    // Only the NDEF file can be written; an update of the CC file falls through to 6D 00. Lc must
    // match the bytes sent, and the write must fit, as the file never grows.
    if (cmd[1] == 0xD6 && cmd.size() >= 5 && selected_ == 2) {
        const size_t lc = cmd[4];
        if (cmd.size() != 5 + lc || offset + lc > ndef_.size()) return data(sw(0x6B, 0x00));
        std::copy(cmd.begin() + 5, cmd.end(), ndef_.begin() + static_cast<long>(offset));
        return data(kOk);
    }
    return data(sw(0x6D, 0x00));
}

}  // namespace tavi::test
