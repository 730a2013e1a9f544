// Out of memory in session authentication, the HMAC header and the item conversions: every
// allocation of each operation fails in turn; the operation then reports a failure, leaves its
// outputs empty and the session consistent, and LeakSanitizer finds nothing left behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_hmac.h"
#include "tests/dm/sdk/source/engine/tdm/sess/sess_auth_fixture.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"

namespace {

using namespace tavi::test::auth;
using tavi::test::allocFaults;

// ./V holding the tree A{B (chr, "x"), C}, as the decoder builds it.
SmlPcdata *opaque(const char *t) {
    // The result of strToPcdata is not looked at. These builders run from a prepare step, before
    // exhaust arms the hook, so their allocations are not the ones being refused.
    SmlPcdata *p = nullptr;
    strToPcdata(&p, t);
    return p;
}
TndsMgmtNode *tndsNode(const char *name) {
    // The toolkit's own allocator is used because TG_smlFreeItemList later releases the whole
    // tree. The node is zeroed so that the links, format and value a caller does not set stay
    // null; A and C keep only their names.
    auto *n = static_cast<TndsMgmtNode *>(TG_smlLibMalloc(sizeof(TndsMgmtNode)));
    memset(n, 0, sizeof *n);
    n->nodeName = opaque(name);
    return n;
}
// Builds the input of the "tnds" run. A points only to its first child B, and C is reached through
// B's next link, while both children point back to A.
SmlItemList *tndsList() {
    TndsMgmtNode *a = tndsNode("A");
    TndsMgmtNode *b = tndsNode("B");
    b->format = opaque("chr");
    b->value = opaque("x");
    TndsMgmtNode *c = tndsNode("C");
    a->firstChild = b;
    b->parent = a;
    b->next = c;
    c->parent = a;
    auto *tree = static_cast<TndsMgmtTree *>(TG_smlLibMalloc(sizeof(TndsMgmtTree)));
    memset(tree, 0, sizeof *tree);
    tree->firstNode = a;
    SmlItem *item = TG_smlAllocItem();
    item->target = TG_smlAllocTarget();
    // The locURI that comes with the new target is released before its pointer is overwritten.
    // Without this the block would be lost and LeakSanitizer would report the test's own setup.
    TG_smlFreePcdata(item->target->locURI);
    item->target->locURI = opaque("./V");
    item->data = TG_smlAllocPcdata();
    // These two fields tell the toolkit that content points to a TndsMgmtTree and not to text,
    // which decides how the data is read and released.
    item->data->contentType = SML_PCDATA_EXTENSION;
    item->data->extension = SML_EXT_TNDS;
    item->data->content = tree;
    auto *list = static_cast<SmlItemList *>(TG_smlLibMalloc(sizeof(SmlItemList)));
    list->element = item;
    list->next = nullptr;
    return list;
}

// Adds the allocation sweep to the shared session fixture. The tests hand it one operation at a
// time as a lambda that resets its own session state, checks its outputs and releases them.
class Oom : public AuthEnv {
  protected:
    // Runs op with the n-th allocation and every later one failing, for n = 0, 1, ... until a run
    // needs no refused allocation; op returns its result and checks its own outputs. prepare runs
    // before each arming.
    void exhaust(
        const char *what, const std::function<uint16_t(bool failing)> &op,
        const std::function<void()> &prepare = [] {}) {
        // An operation with three allocations is refused at n = 0, 1 and 2 and completes at n = 3,
        // where the loop returns. The bound only stops an operation that never completes, which is
        // then reported below the loop.
        for (long n = 0; n < 10000; n++) {
            // Names and secrets cached by the previous run would spare this run its tree reads and
            // their allocations, so the same n would no longer reach the same place.
            SESS_UTIL_clearSessionSecrets(session_);
            prepare();
            allocFaults().failFrom(n);
            const uint16_t r = op(true);
            // The flag is read and the hook disarmed before the checks, so that they and the next
            // prepare have memory again.
            const bool failed = allocFaults().failed();
            allocFaults().disarm();
            if (!failed) {
                EXPECT_EQ(0, r) << what << " at " << n;
                EXPECT_GT(n, 0) << what << " allocated nothing: the hook is not in the way";
                return;
            }
            // A refused allocation must surface as a non-zero result. An operation that swallows
            // the refusal and still returns 0 fails here.
            EXPECT_NE(0, r) << what << " succeeded though allocation " << n << " failed";
        }
        ADD_FAILURE() << what << " never completed";
    }
};

TEST_F(Oom, ClientCredentials) {
    exhaust("basic", [&](bool) {
        // The output starts as a non-null dummy, so finding null after a failure proves that the
        // function cleared it and did not merely leave it alone.
        char *t = reinterpret_cast<char *>(1);
        const uint16_t r = SESS_createBasicDigest(session_, &t);
        if (r != 0) {
            EXPECT_EQ(nullptr, t);
        }
        // Runs on both paths, with null after a failure. Nothing else in the lambda releases the
        // text.
        take(t);
        return r;
    });
    exhaust("md5", [&](bool) {
        char *t = reinterpret_cast<char *>(1);
        const uint16_t r =
            SESS_createMD5Digest(session_, reinterpret_cast<const uint8_t *>("n"), 1, &t);
        if (r != 0) {
            EXPECT_EQ(nullptr, t);
        }
        take(t);
        return r;
    });
    exhaust("hmac", [&](bool) {
        // Two outputs are made one after the other, so a failure on the second must also take back
        // the first. Both dummies therefore have to become null.
        char *t = reinterpret_cast<char *>(1);
        char *u = reinterpret_cast<char *>(1);
        const uint16_t r =
            SESS_createHMACDigest(session_, reinterpret_cast<const uint8_t *>("n"), 1,
                                  reinterpret_cast<const uint8_t *>("body"), 4, &t, &u);
        if (r != 0) {
            EXPECT_EQ(nullptr, t);
            EXPECT_EQ(nullptr, u);
        }
        take(t);
        take(u);
        return r;
    });
    exhaust("cred", [&](bool) {
        SmlCred *c = reinterpret_cast<SmlCred *>(1);
        const uint16_t r = SESS_prepareUserCred(&c, "syncml:auth-basic", "b64", "abc");
        if (r != 0) {
            EXPECT_EQ(nullptr, c);
        }
        if (r == 0) SESS_freeCred(c);
        return r;
    });
}

TEST_F(Oom, ServerChecksAndNonces) {
    exhaust(
        "basic check",
        [&](bool) {
            // A completed run leaves 5 here. The reset makes the 0 expected after a refusal belong
            // to this run.
            session_->serverAuthState = 0;
            const uint16_t r = SESS_checkCredentials(session_, SESS_AUTH_BASIC);
            // The received Cred is dropped even when the check runs out of memory, which is why
            // prepare has to deliver a new one before each run.
            EXPECT_EQ(nullptr, session_->serverCredData);
            EXPECT_EQ(r == 0 ? 5 : 0, session_->serverAuthState);
            return r;
        },
        [&] { receiveCred(basicCred(kServerName, kServerSecret), "syncml:auth-basic"); });
    const std::string body = "body";
    const std::string mac = hmacCred(kServerName, kServerSecret, kServerNonce, body);
    exhaust("hmac check", [&](bool) {
        session_->serverAuthState = 0;
        // With a maximum below 3 the HMAC check returns 0 without looking at the MAC, and the
        // sweep would exercise nothing.
        session_->serverAuthMax = 3;
        const uint16_t r =
            SESS_checkHMACCredentials(session_, kServerName.c_str(), mac.c_str(), "MD5",
                                      reinterpret_cast<const uint8_t *>(body.data()), 4);
        EXPECT_EQ(r == 0 ? 2 : 0, session_->serverAuthState);
        return r;
    });
    exhaust("challenge", [&](bool) {
        // Level 3 asks for a syncml:auth-MAC challenge, which carries a nonce, so the making and
        // encoding of the nonce are swept too. A Basic challenge would have none.
        session_->serverAuthMin = 3;
        session_->freshServerNonce = 0;
        SmlChal *chal = reinterpret_cast<SmlChal *>(1);
        const uint16_t r = SESS_prepareChallenge(session_, &chal);
        if (r != 0) {
            EXPECT_EQ(nullptr, chal);
            // No nonce the server never saw is left to be stored.
            EXPECT_EQ(0, session_->freshServerNonce);
        }
        // Null is passed after a failure rather than chal, so that a dummy left in place by a
        // failing function is reported above and not handed to the release.
        SESS_freeChal(r == 0 ? chal : nullptr);
        return r;
    });
    exhaust(
        "client nonce",
        [&](bool) {
            // The nonce is stored only once the server is authenticated; in state 1, for example,
            // SESS_updateClientNonce returns 0 and keeps the challenge.
            session_->serverAuthState = 5;
            uint16_t r = SESS_getClientNonce(session_);
            if (r == 0) r = SESS_updateClientNonce(session_);
            // A run that failed early still holds the challenge, while a completed one has dropped
            // it. It is released here so that the next receiveChallenge starts without one.
            if (session_->chalMeta != nullptr) {
                // The nonce is wiped while strlen can still measure it, and the pointer is then
                // cleared so that freeMeta does not meet the released block.
                QXA_PL_wipeFree(session_->chalMeta->nextNonce,
                                strlen(session_->chalMeta->nextNonce));
                session_->chalMeta->nextNonce = nullptr;
                freeMeta(session_->chalMeta);
                session_->chalMeta = nullptr;
            }
            return r;
        },
        [&] { receiveChallenge("from-challenge"); });
}

TEST_F(Oom, HmacHeader) {
    // The MAC is far longer than an MD5 digest needs, which takes 32 characters even in hex, so
    // long values are copied on the way in and out.
    const std::string header = "algorithm=MD5, username=\"u\", mac=" + std::string(1200, 'm');
    exhaust("parse", [&](bool) {
        SESS_HMAC record{};
        const uint16_t r = SESS_HMAC_createFromHeader(header.c_str(), &record);
        if (r != 0) {
            // Refusing a later field must also undo the fields already copied. SESS_HMAC_destroy
            // then runs on the emptied record as well.
            EXPECT_TRUE(record.algorithm == nullptr && record.username == nullptr &&
                        record.mac == nullptr);
        }
        SESS_HMAC_destroy(&record);
        return r;
    });
    exhaust("write", [&](bool) {
        std::string mac(1200, 'm');
        // The record borrows its strings from the literal and from mac, so it is not given to
        // SESS_HMAC_destroy. Only the returned text is released.
        SESS_HMAC record{nullptr, const_cast<char *>("u"), mac.data()};
        char *t = SESS_HMAC_getHeader(&record);
        // The writer reports failure by a null pointer, which is turned into the non-zero result
        // exhaust looks for.
        const uint16_t r = t != nullptr ? 0 : 0x11;
        take(t);
        return r;
    });
}

TEST_F(Oom, ItemConversions) {
    ASSERT_EQ(0, QXA_Config_setIBool("enable_tnds", 1));
    ASSERT_EQ(0, QXA_Config_setEnum("encode", 0));
    exhaust("meta and items", [&](bool) {
        SESS_Meta meta{};
        // The input strings live on the stack, so only the converted copy goes to freeMeta.
        char format[] = "chr", type[] = "text/plain", next[] = "n", last[] = "l";
        meta.format = format;
        meta.type = type;
        meta.size = 3;
        meta.anchorNext = next;
        meta.anchorLast = last;
        SmlPcdata *p = nullptr;
        uint16_t r = metaToPcdata(&p, &meta);
        SESS_Meta *back = nullptr;
        // When the first conversion fails the second is skipped and back stays null; both releases
        // below accept that.
        if (r == 0) r = pcdataToMeta(&back, p);
        freeMeta(back);
        freePcdata(p);
        return r;
    });
    exhaust("bin item", [&](bool) {
        SESS_Item item{};
        SESS_Meta meta{};
        char format[] = "bin";
        meta.format = format;
        item.meta = &meta;
        item.data = static_cast<SESS_Data *>(QXA_PL_malloc(sizeof(SESS_Data)));
        // The input itself is allocated under the armed hook: n = 0 refuses this record and n = 1
        // its bytes. The cast keeps the lambda's deduced return type the same on each return.
        if (item.data == nullptr) return static_cast<uint16_t>(0x11);
        item.data->length = 3;
        item.data->data = static_cast<uint8_t *>(QXA_PL_malloc(3));
        if (item.data->data == nullptr) {
            QXA_PL_free(item.data);
            return static_cast<uint16_t>(0x11);
        }
        memcpy(item.data->data, "abc", 3);
        auto *out = static_cast<SmlItem *>(TG_smlLibMalloc(sizeof(SmlItem)));
        uint16_t r = 0x11;
        if (out != nullptr) {
            // Zeroed so that releasing the item after a conversion that stopped halfway meets null
            // fields and not random pointers.
            memset(out, 0, sizeof *out);
            r = convertSessItemToSml(&item, out, SESS_CMD_GET);
            TG_smlFreeItemPtr(out);
        }
        freeData(item.data);
        return r;
    });
    // A TNDS item expanded: the toolkit list is built before each arming.
    SmlItemList *list = nullptr;
    exhaust(
        "tnds",
        [&](bool) {
            SESS_Item *first = reinterpret_cast<SESS_Item *>(1);
            const uint16_t r = copyItemList(&first, list);
            if (r != 0) {
                EXPECT_EQ(nullptr, first);
            }
            freeItemList(r == 0 ? first : nullptr);
            // copyItemList leaves the toolkit list with its caller, so it is released here whether
            // or not the copy succeeded.
            TG_smlFreeItemList(list);
            list = nullptr;
            return r;
        },
        [&] { list = tndsList(); });
    ASSERT_EQ(0, QXA_Config_setEnum("encode", 1));
}

}  // namespace
