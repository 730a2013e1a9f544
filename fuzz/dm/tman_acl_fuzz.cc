// Fuzzes the access checks and the ACL pruning of a deleted account over arbitrary ACL texts and
// principals: no check may crash or read past the text; pruned text never still grants the
// removed server identifier by name, pruning it again changes nothing, and a node made by a
// fuzzed principal carries only the six access bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "fuzz/dm/tree_text.h"

namespace {

const char kTree[] =
    "<tdmtree><version>1.02</version><node><name>.</name><add/><get/>"
    "<node><name>A</name><add/><copy/><delete/><exec/><get/><replace/>"
    "<leaf><name>l</name><get/><replace/></leaf></node></node></tdmtree>\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = tavi::fuzz::dm::startTreeEngine();
    (void)ready;
    // principal '\n' ACL text (NUL bytes end the texts early).
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t cut = input.find('\n');
    const std::string principal(input.substr(0, cut).c_str());
    const std::string acl(cut == std::string::npos ? "" : input.substr(cut + 1).c_str());
    TREE_term();
    if (tavi::fuzz::dm::loadTreeText(kTree) != 0) abort();
    TREE_Node *root = TREE_findNode(".");
    TREE_Node *a = TREE_findNode("./A");
    TREE_Node *l = TREE_findNode("./A/l");
    if (TREE_setProperty(a, "ACL", acl.c_str(), static_cast<uint32_t>(acl.size())) != 0) abort();
    for (uint32_t access = 1; access <= 0x20; access <<= 1) {
        for (int32_t mode = 0; mode <= 2; ++mode) {
            for (TREE_Node *n : {root, a, l}) {
                const uint16_t r = TMAN_checkAcl(n, access, mode, principal.c_str());
                if (r != 0 && r != 0x6009 && r != 0x6012) abort();
            }
        }
    }
    for (int32_t isRoot = 0; isRoot <= 1; ++isRoot) {
        char *pruned = nullptr;
        const uint16_t r = TMAN_pruneAclText(acl.c_str(), principal.c_str(), isRoot, &pruned);
        if (r != 0 && r != 0x10) abort();
        if (pruned != nullptr) {
            if (std::strlen(pruned) > acl.size()) abort();
            const bool plain = principal.find_first_of("&+=*") == std::string::npos;
            if (plain && !principal.empty()) {
                for (const char *command : {"Add", "Get", "Delete", "Exec", "Replace"}) {
                    if (TMAN_aclGrants(pruned, command, principal.c_str()) &&
                        !TMAN_aclGrants(pruned, command, "\x01")) {
                        abort();
                    }
                }
                char *again = nullptr;
                if (TMAN_pruneAclText(pruned, principal.c_str(), isRoot, &again) != 0) abort();
                if (again != nullptr) abort();
            }
            QXA_PL_free(pruned);
        }
    }
    // A node added by the fuzzed principal: creator ACL or none, and only the six access bits.
    if (TMAN_addNode(principal.c_str(), "./A/n/m", nullptr, nullptr, nullptr, 0, 0) == 0) {
        TREE_Node *n = TREE_findNode("./A/n/m");
        if (n == nullptr || (n->flags & ~static_cast<uint32_t>(TREE_ACCESS_ALL)) != 0) abort();
    }
    if (TREE_checkInvariants() != 1) abort();
    TREE_term();
    return 0;
}
