// Drives the tag-operation engine against a tag model exactly as the process manager does: the
// first call with the request, then one call per answer (data with the 4-bit flag, silence as
// dataFlag 5 when the command expected none, else an error with NO_DAT), until the engine stops
// asking. Each answer is handed over in a buffer of its exact size, so that a read past it is
// caught by the address sanitizer. Shared by the tag-operation tests and the fuzz targets.
#pragma once

#include <memory>
#include <vector>

#include "nfc/library/tagope.h"
#include "tests/support/tag_models.h"

namespace tavi::test {

struct TagOpeRun {
    int ret = -1;  // the engine's last return
    TagOpeData data{};
    std::vector<TagBytes> commands;
    std::vector<int32_t> passive;  // passiveAck of each command
    bool bounded = true;           // false when the engine asked for more than `limit` commands
};

inline TagOpeRun runTagOpe(TagModel &tag, uint8_t cmdType, TagOpeData request,
                           size_t limit = 4096) {
    TagOpeRun run;
    run.data = request;
    std::unique_ptr<uint8_t[]> answer;
    NdefDataBuffer desc{};
    run.ret = NFCSPEC_TAGOPE_requestNextCmd(cmdType, &run.data);
    while (run.ret == kTagOpeContinue) {
        if (run.commands.size() >= limit) {
            run.bounded = false;
            TagOpeData cancel{};
            NFCSPEC_TAGOPE_requestNextCmd(kTagOpeCancel, &cancel);
            break;
        }
        const NdefDataBuffer *cmd = run.data.actualData;
        TagBytes bytes(cmd->data, cmd->data + cmd->size);
        run.commands.push_back(bytes);
        run.passive.push_back(run.data.passiveAck);
        const TagReply reply = tag.command(bytes);
        switch (reply.kind) {
            case TagReply::Kind::Data:
            case TagReply::Kind::FourBit:
                answer.reset(new uint8_t[std::max<size_t>(reply.bytes.size(), 1)]);
                std::copy(reply.bytes.begin(), reply.bytes.end(), answer.get());
                desc.size = static_cast<uint16_t>(reply.bytes.size());
                desc.data = answer.get();
                run.data.result = 0;
                run.data.dataFlag = kDataAnswer;
                run.data.actualData = &desc;
                run.data.fourBit = reply.kind == TagReply::Kind::FourBit ? 1 : 0;
                break;
            case TagReply::Kind::Silence:
                run.data.result = 1;
                run.data.dataFlag = run.data.passiveAck != 0 ? kDataSilence : kNoDat;
                break;
            case TagReply::Kind::Error:
                run.data.result = 1;
                run.data.dataFlag = kNoDat;
                break;
        }
        run.ret = NFCSPEC_TAGOPE_requestNextCmd(cmdType, &run.data);
    }
    return run;
}

// The tag facts of a type 2 tag with this SAK and UID, and a type 4 tag with this send limit.
inline TagOpeTagParam type2Facts(uint8_t sak, const TagBytes &uid, uint16_t sendMax = 261) {
    TagOpeTagParam p{};
    p.param[0] = sak;
    p.param[1] = static_cast<uint8_t>(uid.size());
    std::copy(uid.begin(), uid.end(), p.param + 2);
    p.sendMaxSize = sendMax;
    return p;
}
inline TagOpeTagParam type4Facts(uint16_t sendMax = 261) {
    TagOpeTagParam p{};
    p.sendMaxSize = sendMax;
    return p;
}

// Requests of each operation as the process manager sets them up.
inline TagOpeData checkRequest(NdefCheckInfo *info) { return {0, info, kNoDat, nullptr, 0, 0}; }
inline TagOpeData noDataRequest() { return {0, nullptr, kNoDat, nullptr, 0, 0}; }
inline TagOpeData readRequest(NdefDataBuffer *buffer) {
    return {0, nullptr, kDataRead, buffer, 0, 0};
}
inline TagOpeData writeRequest(NdefDataBuffer *data) {
    return {0, nullptr, kDataWrite, data, 0, 0};
}

}  // namespace tavi::test
