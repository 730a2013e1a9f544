// Models of NFC Forum tags for the tag-operation tests, the HCI model and the fuzz targets: plain
// classes holding the tag's memory, taking one command and giving back an answer, a 4-bit
// ACK/NAK, silence or a controller error. Every model counts the commands it took and can be told
// to fail at command n (error or silence), and to leave the field.
//
//   Type1Tag: HR0/HR1, a UID and static (120 bytes) or dynamic memory; RALL, READ8, RSEG,
//     WRITE-E/NE and WRITE-E8/NE8 (the NE forms OR the bytes in), each checked against UID0-3.
//   Type2Tag: 4-byte pages in sectors of 1 KB; READ (16 bytes, wrapping inside the sector),
//     WRITE of one page (ACK 0xA, NAK 0x0 outside the memory or on pages 0 and 1), SECTOR SELECT
//     (packet 1 ACK, packet 2 acknowledged by silence, NAK 0x0 for a sector the tag lacks), and the
//     presence frames of a 7-byte UID (HLTA silent, WUPA, SELECT of cascade levels 1 and 2).
//   Type3Tag: IDm and 16-byte blocks; Check (service 0x000B) and Update (service 0x0009) with
//     block-list elements of both forms, answered with the IDm and status flags (01 A2 for a
//     block the tag lacks or a wrong service, 01 A6 for a wrong IDm).
//   Type4Tag: an ISO-DEP card with the NDEF Tag Application: SELECT by AID (mapping 2.0 and,
//     when allowed, 1.0), SELECT of the CC file E103 and of the NDEF file, READ BINARY and UPDATE
//     BINARY, answered with the status words of ISO/IEC 7816-4; an R(NAK) gets the R(ACK) of the
//     other block number.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tavi::test {

using TagBytes = std::vector<uint8_t>;

struct TagReply {
    enum class Kind { Data, FourBit, Silence, Error };
    Kind kind = Kind::Silence;
    TagBytes bytes;  // the data, or the one 4-bit value
};

class TagModel {
  public:
    virtual ~TagModel() = default;
    // One command as the reader sends it; counts it and applies the scripted failure.
    TagReply command(const TagBytes &cmd);

    // The n-th command from now (1 = the next) gets `kind` (Error or Silence) instead.
    void failAt(int n, TagReply::Kind kind) {
        failAt_ = commands_ + n;
        failKind_ = kind;
    }
    void setPresent(bool present) { present_ = present; }
    int commands() const { return commands_; }
    const std::vector<TagBytes> &log() const { return log_; }
    void clearLog() { log_.clear(); }

  protected:
    virtual TagReply answer(const TagBytes &cmd) = 0;
    static TagReply data(TagBytes b) { return {TagReply::Kind::Data, std::move(b)}; }
    static TagReply fourBit(uint8_t v) { return {TagReply::Kind::FourBit, {v}}; }
    static TagReply silence() { return {TagReply::Kind::Silence, {}}; }

  private:
    int commands_ = 0;
    int failAt_ = 0;
    TagReply::Kind failKind_ = TagReply::Kind::Silence;
    bool present_ = true;
    std::vector<TagBytes> log_;
};

class Type1Tag : public TagModel {
  public:
    Type1Tag(uint8_t hr0, uint8_t hr1, TagBytes memory)
        : hr0_(hr0), hr1_(hr1), mem_(std::move(memory)) {}
    TagBytes &memory() { return mem_; }

  protected:
    TagReply answer(const TagBytes &cmd) override;

  private:
    uint8_t hr0_, hr1_;
    TagBytes mem_;
};

class Type2Tag : public TagModel {
  public:
    // `memory` is the whole tag from page 0 (UID, lock bytes, CC in page 3, data from page 4).
    explicit Type2Tag(TagBytes memory) : mem_(std::move(memory)) {}
    // A tag of `bytes` bytes with this UID (7 bytes), capability container and data from page 4.
    static Type2Tag make(size_t bytes, const TagBytes &cc, const TagBytes &data,
                         const TagBytes &uid = {0x04, 0xA2, 0x24, 0xC2, 0x2D, 0x1E, 0x80});

    TagBytes &memory() { return mem_; }
    uint8_t sector() const { return sector_; }

  protected:
    TagReply answer(const TagBytes &cmd) override;

  private:
    size_t sectorBase() const { return static_cast<size_t>(sector_) * 1024; }
    TagBytes mem_;
    uint8_t sector_ = 0;
    bool selectPending_ = false;
};

class Type3Tag : public TagModel {
  public:
    Type3Tag(TagBytes idm, size_t blocks) : idm_(std::move(idm)), mem_(blocks * 16, 0) {}
    // Block 0 as an attribute block: version, Nbr, Nbw, Nmaxb, WriteFlag, RWFlag, Ln and its
    // checksum (or `badSum`).
    void setAttr(uint8_t ver, uint8_t nbr, uint8_t nbw, uint16_t nmaxb, uint8_t writeFlag,
                 uint8_t rwFlag, uint32_t ln, int badSum = -1);
    TagBytes &memory() { return mem_; }
    const TagBytes &idm() const { return idm_; }

  protected:
    TagReply answer(const TagBytes &cmd) override;

  private:
    TagBytes idm_;
    TagBytes mem_;
};

class Type4Tag : public TagModel {
  public:
    struct Options {
        bool acceptV2 = true;
        bool acceptV1 = true;
    };
    // A card with a 15-byte CC file and the NDEF file it names (NLEN first).
    Type4Tag(TagBytes cc, TagBytes ndefFile, Options options);
    static TagBytes cc(uint16_t mle, uint16_t mlc, uint16_t fileId, uint16_t fileSize,
                       uint8_t write = 0x00, uint8_t version = 0x20);

    TagBytes &ndefFile() { return ndef_; }

  protected:
    TagReply answer(const TagBytes &cmd) override;

  private:
    TagBytes cc_;
    TagBytes ndef_;
    Options options_;
    bool appSelected_ = false;
    int selected_ = 0;  // 0 none, 1 CC file, 2 NDEF file
};

}  // namespace tavi::test
