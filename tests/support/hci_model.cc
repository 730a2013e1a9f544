// The HCI model of hci_model.h: default answers per gate, scripted rules and controller events.
#include "tests/support/hci_model.h"

#include <chrono>
#include <thread>

#include "nfc/controller/hcidc.h"

namespace tavi::test {

namespace {
// The controller's results for a tag that stayed silent and for a failed exchange.
constexpr uint8_t kTagNoAnswer = 0x89;
constexpr uint8_t kTagError = 0x81;
// The type bits of an instruction on an HCI pipe; 10 marks a response.
constexpr uint8_t kHciTypeMask = 0xC0;
constexpr uint8_t kHciTypeResponse = 0x80;

// The length is compared first so that std::equal cannot read past the packet. An empty prefix
// matches every packet.
bool startsWith(const Bytes &p, const Bytes &prefix) {
    return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Needs four readable bytes, highest first: 12 34 56 78 gives 0x12345678. The casts keep the shift
// by 24 out of signed int, which a high top byte would overflow.
uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
Bytes be32Bytes(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
}  // namespace

HciModel::HciModel(SimController &sim) : sim_(sim) {
    // The parameter value that pipe 0x89, index 1 answers until setParam() replaces it.
    params_[{0x89, 0x01}] = {1, 2, 3, 4, 5, 6, 7, 8};
}

// The responder captures this object, so the model has to outlive its use by the controller. Each
// host packet is logged, matched against the rules and, where no rule takes over, handed to
// answer().
void HciModel::attach() {
    sim_.setResponder([this](const SimController::HostFrame &f) {
        Rule rule;
        bool matched = false;
        {
            // The lock ends with this block, since answer() takes it again and a delay should not
            // block the setters. That is why the matching rule is copied out.
            std::lock_guard<std::mutex> g(lock_);
            // Logged before the rules are tried, so packets whose answer is withheld show up in
            // hostPackets() too.
            host_.push_back(f.packet);
            for (auto it = rules_.begin(); it != rules_.end(); ++it) {
                if (!startsWith(f.packet, it->prefix)) continue;
                rule = *it;
                matched = true;
                // A positive count is used up: with 2 the rule serves two packets and is then
                // removed. Zero or less keeps it for good. Erasing invalidates the iterator, so
                // the loop must end right after.
                if (it->times > 0 && --it->times == 0) rules_.erase(it);
                break;
            }
        }
        if (!matched) return answer(f.packet);
        switch (rule.act) {
            case Act::Withhold:
                return std::vector<Bytes>{};
            case Act::Replace:
                return rule.packets;
            case Act::Delay:
                std::this_thread::sleep_for(std::chrono::milliseconds(rule.delayMs));
                return answer(f.packet);
            case Act::Double: {
                // Worked out once and then repeated, so the tag model and the poll counter advance
                // by one exchange, not two.
                std::vector<Bytes> a = answer(f.packet);
                std::vector<Bytes> twice = a;
                twice.insert(twice.end(), a.begin(), a.end());
                return twice;
            }
        }
        return std::vector<Bytes>{};
    });
}

// The first match wins, so a rule added later with the same prefix waits until the earlier one is
// used up.
void HciModel::when(const Rule &rule) {
    std::lock_guard<std::mutex> g(lock_);
    rules_.push_back(rule);
}
void HciModel::preCreated(std::set<uint8_t> gates) {
    std::lock_guard<std::mutex> g(lock_);
    preCreated_ = std::move(gates);
}
void HciModel::setSense(Bytes tlvs) {
    std::lock_guard<std::mutex> g(lock_);
    sense_ = std::move(tlvs);
}
void HciModel::setItrSense(Bytes tlvs) {
    std::lock_guard<std::mutex> g(lock_);
    itrSense_ = std::move(tlvs);
}
void HciModel::setTagData(Bytes answer, uint8_t rfIndicator) {
    std::lock_guard<std::mutex> g(lock_);
    tagData_ = std::move(answer);
    rfIndicator_ = rfIndicator;
}
// Just the pointer is stored, so the model must live as long as it is set. Null goes back to the
// fixed tag data.
void HciModel::setTagModel(TagModel *model) {
    std::lock_guard<std::mutex> g(lock_);
    tagModel_ = model;
}
void HciModel::setTargetPeer(TargetPeer peer) {
    std::lock_guard<std::mutex> g(lock_);
    targetPeer_ = std::move(peer);
}
void HciModel::setStatus(Bytes status) {
    std::lock_guard<std::mutex> g(lock_);
    status_ = std::move(status);
}
void HciModel::setRegister(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> g(lock_);
    regs_[address] = value;
}
uint32_t HciModel::reg(uint32_t address) {
    std::lock_guard<std::mutex> g(lock_);
    return regs_[address];
}
void HciModel::setPni(uint8_t pni) {
    std::lock_guard<std::mutex> g(lock_);
    pni_ = pni;
}
void HciModel::setPropData(Bytes data) {
    std::lock_guard<std::mutex> g(lock_);
    propData_ = std::move(data);
}
void HciModel::setParam(uint8_t pipe, uint8_t index, Bytes value) {
    std::lock_guard<std::mutex> g(lock_);
    params_[{pipe, index}] = std::move(value);
}

void HciModel::setField(const Field &field) {
    std::lock_guard<std::mutex> g(lock_);
    field_ = field;
}
void HciModel::setVersion(uint32_t firmware, uint32_t hardware) {
    std::lock_guard<std::mutex> g(lock_);
    firmware_ = firmware;
    hardware_ = hardware;
}

// Goes straight to the controller, past the rules and the host log.
void HciModel::event(const Bytes &packet) { sim_.inject(SimController::frame(packet)); }

Bytes HciModel::pipeCreated(uint8_t sourceHost, uint8_t pipeId) {
    return {0x81, 0x12, sourceHost, 0x41, 0x01, 0x41, pipeId};
}
Bytes HciModel::connectivityOpen(uint8_t pipe) { return {static_cast<uint8_t>(pipe | 0x80), 0x03}; }
// Each part is a tag, a length and its bytes. The long form puts 0x81 before the length, saying
// that one length byte follows: three bytes of parameters start 82 03, or 82 81 03. Both sizes are
// cut to one byte, so neither may exceed 255.
Bytes HciModel::transaction(uint8_t pipe, const Bytes &aid, const Bytes &params, bool longForm) {
    Bytes p = {static_cast<uint8_t>(pipe | 0x80), 0x52, 0x81, static_cast<uint8_t>(aid.size())};
    p = cat(p, aid);
    p.push_back(0x82);
    if (longForm) p.push_back(0x81);
    p.push_back(static_cast<uint8_t>(params.size()));
    return cat(p, params);
}

std::vector<Bytes> HciModel::hostPackets() {
    std::lock_guard<std::mutex> g(lock_);
    return host_;
}

// Holds the lock throughout, also while the tag model and the target peer run, so those must not
// call back into this object. The checks go from general to particular, and the first that fits
// returns.
std::vector<Bytes> HciModel::answer(const Bytes &p) {
    std::lock_guard<std::mutex> g(lock_);
    if (p.size() < 2) return {};
    const uint8_t pipe = p[0];
    const uint8_t ins = p[1];
    const Bytes ok = {pipe, kHciAnyOk};
    // The host's response to a command of the controller (a pipe notice, the SIM opening its
    // pipe) ends that exchange: a controller answers nothing to it. The option and proprietary
    // pipes carry instructions of their own, without these type bits.
    if (pipe != kPipeOption && pipe != kPipeProp && (ins & kHciTypeMask) == kHciTypeResponse)
        return {};
    // Byte 4 is the gate; one listed by preCreated() is answered as existing. Creating a pipe does
    // not add its gate to that set.
    if (pipe == kPipeAdmin && ins == kHciCreatePipe && p.size() == 5)
        return {{pipe, preCreated_.count(p[4]) != 0 ? kHciPipeExists : kHciAnyOk}};
    if (ins == kHciGetParam && p.size() >= 3) return {cat(ok, params_[{pipe, p[2]}])};
    if (pipe == kPipeTagReader) {
        if (ins == 0x61) {
            // A tag in the field takes precedence over the answer given to setSense().
            const bool tag = field_.kind == Field::Kind::Tag;
            return {cat({pipe, 0x61}, tag ? field_.senseTlvs : sense_)};
        }
        // Type 2 to 4 data: [RF timeout, frame]; type 1 data: [length, RF timeout, frame].
        const size_t frameAt = ins == 0x21 ? 3 : 4;
        // The length check keeps the start of the frame inside the packet: for 0x21 with five
        // bytes, bytes 3 and 4 go to the tag. Shorter packets fall through to the fixed answer
        // below.
        if ((ins == 0x21 || ins == 0x22) && tagModel_ != nullptr && p.size() >= frameAt) {
            const TagReply r =
                tagModel_->command(Bytes(p.begin() + static_cast<long>(frameAt), p.end()));
            switch (r.kind) {
                case TagReply::Kind::Data:  // type 1 answers carry no bit-count byte
                    if (ins == 0x22) return {cat(cat({pipe, kHciAnyOk}, r.bytes), {0x00})};
                    return {cat(cat({pipe, kHciAnyOk, 0x00}, r.bytes), {0x00})};
                case TagReply::Kind::FourBit:
                    // at() throws on an empty reply, so a four-bit answer must carry its byte.
                    return {{pipe, kHciAnyOk, 0x01, r.bytes.at(0), 0x00}};
                case TagReply::Kind::Silence:
                    return {{pipe, kTagNoAnswer}};
                case TagReply::Kind::Error:
                    return {{pipe, kTagError}};
            }
        }
        if (ins == 0x21 || ins == 0x22) {
            // The data goes in as given, so for 0x21 the caller of setTagData() also supplies the
            // byte that the model's answers put before the frame.
            Bytes a = cat(ok, tagData_);
            a.push_back(rfIndicator_);
            return {a};
        }
        if (ins == 0x62) return {};
    }
    if (pipe == kPipeItr) {
        if (ins == 0x61) {
            const bool target = field_.kind == Field::Kind::Target;
            return {cat({pipe, 0x61}, target ? field_.senseTlvs : itrSense_)};
        }
        if (ins == 0x62) {
            const Bytes frame(p.begin() + 2, p.end());
            // Without a peer the frame is echoed back unchanged.
            return {cat({pipe, 0x62}, targetPeer_ ? targetPeer_(frame) : frame)};
        }
        if (ins == 0x63) return {};
    }
    // Left to the end of the function, these would be answered with a plain OK.
    if (pipe == kPipeTgt && (ins == 0x61 || ins == 0x62)) return {};
    if (pipe == kPipeUimMng && ins == 0x61) return {};
    if (pipe == kPipeOption) {
        switch (ins) {
            case kOptVersion: {
                Bytes v = {pipe, ins, 0x00};
                // Each version is sent as its low three bytes, highest first, firmware before
                // hardware: 0x00123456 becomes 12 34 56.
                for (uint32_t n : {firmware_, hardware_}) {
                    v.push_back(static_cast<uint8_t>(n >> 16));
                    v.push_back(static_cast<uint8_t>(n >> 8));
                    v.push_back(static_cast<uint8_t>(n));
                }
                return {v};
            }
            case kOptTgtOptions:
                return {{pipe, ins, 0x00}};
            case kOptStatus:
                return {cat({pipe, ins, 0x00}, status_)};
            case kOptAllReset: {
                // The length is checked first, so exactly the four bytes after the instruction are
                // compared with the guard.
                const bool good =
                    p.size() == 6 && std::equal(p.begin() + 2, p.end(), kHcidcResetGuard);
                if (!good) {
                    ++badGuards_;
                    return {{pipe, ins, 0x01}};
                }
                // An accepted reset gives two packets: the result, then the notice that the host
                // sees after it.
                return {{pipe, ins, 0x00}, {pipe, kOptAbnormal, 0x01}};
            }
            case kOptEnterProp:
                return {{pipe, ins, 0x00, pni_}};
            case kOptRawData:
            case kOptBitData: {
                if (tagModel_ == nullptr)
                    return {{pipe, ins, 0x00},
                            cat({pipe, kOptPropData, 0x00, 0x00, 0x00}, propData_)};
                // The number of bytes before the frame. A packet of exactly this length passes an
                // empty frame to the tag.
                const size_t head = ins == kOptRawData ? 3 : 8;
                if (p.size() < head) return {{pipe, ins, 0x01}};
                const TagReply r =
                    tagModel_->command(Bytes(p.begin() + static_cast<long>(head), p.end()));
                // Every other kind of reply leaves the instruction acknowledged with no data
                // packet after it.
                if (r.kind != TagReply::Kind::Data) return {{pipe, ins, 0x00}};
                return {{pipe, ins, 0x00}, cat({pipe, kOptPropData, 0x00, 0x00, 0x00}, r.bytes)};
            }
            case kOptPropData:
                return {};
            case kOptExitProp:
                return {{pipe, ins, 0x00}};
            case kOptTestPoll: {
                // Two bytes, high one first: 01 02 is 0x0102. A packet too short to hold them
                // counts as 0.
                const uint16_t technology =
                    p.size() >= 4 ? static_cast<uint16_t>(p[2] << 8 | p[3]) : 0;
                const bool found = field_.kind != Field::Kind::Empty &&
                                   field_.technology == technology && field_.pollAnswers != 0;
                // A positive count runs down: with 2, two matching polls find the tag and the
                // third does not. A negative count is left alone and keeps answering.
                if (found && field_.pollAnswers > 0) --field_.pollAnswers;
                return {{pipe, ins, 0x00, 0x00, static_cast<uint8_t>(found ? 0x00 : 0x01)}};
            }
            case kOptReadAdr:
                // Two header bytes and a four-byte address; the exact length keeps be32() inside
                // the packet. A write carries four more for the value, hence 10.
                if (p.size() != 6) return {{pipe, ins, 0x01}};
                return {cat({pipe, ins, 0x00}, be32Bytes(regs_[be32(&p[2])]))};
            case kOptWriteAdr:
                if (p.size() != 10) return {{pipe, ins, 0x01}};
                // Seen by later reads of this address and by reg().
                regs_[be32(&p[2])] = be32(&p[6]);
                return {{pipe, ins, 0x00}};
            default:
                return {{pipe, ins, 0x00}};
        }
    }
    if (pipe == kPipeProp && ins == 0x21) return {{pipe, kHciAnyOk, 0x00}};
    // Whatever no branch above has settled is acknowledged with a bare OK.
    return {ok};
}

}  // namespace tavi::test
