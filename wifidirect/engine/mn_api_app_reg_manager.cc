// The registry of applications: a singly linked list between two sentinels, newest first, guarded
// by the recursive application-list lock of `mc`, and the per-application options of the
// registration and settings requests.
#include "wifidirect/engine/mn_api_app_reg_manager.h"

#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "wifidirect/engine/mn_client.h"

namespace {

// Keeps one record per application tag and fills records from option text. Creation comes first:
// it links a head and a tail sentinel, and a null head means that there is no list. Adding copies
// the caller's record into a new node; finding returns the node itself, so a caller that goes on
// using the pointer holds the application-list lock meanwhile. The records are deleted before the
// sentinels are destroyed. Option text is split into words, searched by option name and written
// field by field into the caller's record.
constexpr int kWordSize = MN_OPT_TEXT_SIZE + 1;  // a whole option text fits one word
constexpr uint8_t kEaUeatidFirst = 100;
constexpr uint8_t kEaUeatidLast = 199;

// The node owns its socket, so both go together. A descriptor of 0 counts as no socket, which is
// what a zeroed record holds.
void freeNode(mn_app_node *node) {
    if (node->app_sock > 0) close(node->app_sock);
    free(node);
}

}  // namespace

extern "C" {

mn_app_node *pAM_H, *pAM_T;

void mn_api_app_reg_lock(void) { pthread_mutex_lock(&mc.app_list_lock); }
void mn_api_app_reg_unlock(void) { pthread_mutex_unlock(&mc.app_list_lock); }

int mn_api_app_reg_manager_create(void) {
    MnAppListGuard hold;
    pAM_H = static_cast<mn_app_node *>(calloc(1, sizeof(mn_app_node)));
    pAM_T = static_cast<mn_app_node *>(calloc(1, sizeof(mn_app_node)));
    // One allocation may fail alone. Both pointers are freed and reset, so that the other
    // functions see no list and not half of one.
    if (pAM_H == nullptr || pAM_T == nullptr) {
        free(pAM_H);
        free(pAM_T);
        pAM_H = pAM_T = nullptr;
        MN_FATAL("error exit");
        return MN_FAIL;
    }
    pAM_H->next = pAM_T;
    pAM_T->next = pAM_T;
    return MN_OK;
}

// Frees the two sentinels and nothing between them, so mn_api_app_reg_manager_del_all has to run
// first, or the nodes and their sockets are lost.
void mn_api_app_reg_manager_destroy(void) {
    MnAppListGuard hold;
    free(pAM_H);
    free(pAM_T);
    pAM_H = pAM_T = nullptr;
}

// The caller keeps its record, but deleting the node will close the app_sock copied from it. A
// record with the same tag is not replaced: it must be deleted first, or the assertion below fails
// where assertions are compiled in.
mn_app_node *mn_api_app_reg_manager_add(const mn_app_node *record) {
    if (record == nullptr) {
        MN_WARN("[#NG]param error[0x%x]\n", 0);
        return nullptr;
    }
    MnAppListGuard hold;
    if (pAM_H == nullptr) {
        MN_WARN("pC is null[%s:%d]\n", __func__, __LINE__);
        return nullptr;
    }
    auto *node = static_cast<mn_app_node *>(malloc(sizeof(mn_app_node)));
    if (node == nullptr) {
        MN_FATAL("error exit");
        return nullptr;
    }
    *node = *record;
    // Replaces the next pointer copied from the record, and does so before the head changes, or
    // the rest of the list would be lost.
    node->next = pAM_H->next;
    pAM_H->next = node;
    assert(mn_api_app_reg_manager_check());
    return node;
}

int mn_api_app_reg_manager_del_by_apptag(uint16_t apptag) {
    MnAppListGuard hold;
    if (pAM_H == nullptr) {
        MN_WARN("pD is null[%s:%d]\n", __func__, __LINE__);
        return MN_FAIL;
    }
    for (mn_app_node *prev = pAM_H; prev->next != pAM_T; prev = prev->next) {
        mn_app_node *node = prev->next;
        if (node->apptag != apptag) continue;
        prev->next = node->next;
        // mc.cur_app may point at this very node and must not outlive it.
        if (mc.cur_app == node) mc.cur_app = nullptr;
        freeNode(node);
        assert(mn_api_app_reg_manager_check());
        return MN_OK;
    }
    return MN_FAIL;
}

void mn_api_app_reg_manager_del_all(void) {
    MnAppListGuard hold;
    if (pAM_H == nullptr) return;
    mn_app_node *node = pAM_H->next;
    while (node != pAM_T) {
        mn_app_node *next = node->next;
        freeNode(node);
        node = next;
    }
    pAM_H->next = pAM_T;
    mc.cur_app = nullptr;
}

mn_app_node *mn_api_app_reg_manager_find_by_apptag(uint16_t apptag) {
    MnAppListGuard hold;
    if (pAM_H == nullptr) return nullptr;
    for (mn_app_node *node = pAM_H->next; node != pAM_T; node = node->next)
        if (node->apptag == apptag) return node;
    return nullptr;
}

uint16_t mn_api_app_reg_manager_find_by_apptag_rtn_port(uint16_t apptag) {
    MnAppListGuard hold;
    mn_app_node *node = mn_api_app_reg_manager_find_by_apptag(apptag);
    return node != nullptr ? node->port : 0;
}

// Counts by walking the list. mc.app_count is a separate number, which the code here reads as a
// limit and does not update.
int mn_api_app_reg_manager_total_app_count(void) {
    MnAppListGuard hold;
    if (pAM_H == nullptr) return 0;
    int n = 0;
    for (mn_app_node *node = pAM_H->next; node != pAM_T; node = node->next) ++n;
    return n;
}

void mn_api_app_reg_manager_show_one(const mn_app_node *node) {
    if (node == nullptr) return;
    MN_INFO("##### current node[%p] #####\n", static_cast<const void *>(node));
    MN_INFO("pNode->name[%s]\n", node->name);
    MN_INFO("pNode->phone_num[%s]\n", node->phone_num);
    MN_INFO("pNode->app_pid[%u]\n", node->app_pid);
    MN_INFO("pNode->app_sock[%d]\n", node->app_sock);
    MN_INFO("pNode->app_tag[0x%x]\n", node->apptag);
    MN_INFO("pNode->app_port[%d]\n", node->port);
    MN_INFO("pNode->app_stat[%d]\n", node->app_stat);
    MN_INFO("pNode->app_downPath[%s]\n", node->down_path);
    MN_INFO("pNode->app_msg[%s]\n", node->app_msg);
    MN_INFO("##### current node[%p] #####\n", static_cast<const void *>(node));
}

void mn_api_app_reg_manager_show_all(void) {
    MnAppListGuard hold;
    if (pAM_H == nullptr) return;
    for (mn_app_node *c = pAM_H->next; c != pAM_T; c = c->next) {
        MN_INFO("##### current node[%p] #####\n", static_cast<void *>(c));
        MN_INFO("pC->name[%s]\n", c->name);
        MN_INFO("pC->phone_num[%s]\n", c->phone_num);
        MN_INFO("pC->app_pid[%u]\n", c->app_pid);
        MN_INFO("pC->app_sock[%d]\n", c->app_sock);
        MN_INFO("pC->app_tag[0x%x]\n", c->apptag);
        MN_INFO("pC->app_port[%d]\n", c->port);
        MN_INFO("pC->app_stat[%d]\n", c->app_stat);
        MN_INFO("pC->app_downPath[%s]\n", c->down_path);
        MN_INFO("pC->app_msg[%s]\n", c->app_msg);
        MN_INFO("##### current node[%p] #####\n", static_cast<void *>(c));
    }
}

// Hands out transaction ids from 100 to 199 in a ring kept in the record. A record holding 0
// yields 100 and stores 101; one holding 199 yields 199 and stores 100. A null node gets 100.
uint8_t mn_api_app_reg_manager_get_current_ea_ueatid(mn_app_node *node) {
    if (node == nullptr) return kEaUeatidFirst;
    MnAppListGuard hold;
    if (node->ea_ueatid < kEaUeatidFirst || node->ea_ueatid > kEaUeatidLast)
        node->ea_ueatid = kEaUeatidFirst;
    uint8_t id = node->ea_ueatid;
    node->ea_ueatid = id == kEaUeatidLast ? kEaUeatidFirst : static_cast<uint8_t>(id + 1);
    return id;
}

int mn_api_app_reg_manager_check(void) {
    MnAppListGuard hold;
    if (pAM_H == nullptr) return pAM_T == nullptr;
    if (pAM_T == nullptr || pAM_T->next != pAM_T) return 0;
    int n = 0;
    for (mn_app_node *node = pAM_H->next; node != pAM_T; node = node->next) {
        // Tags have 16 bits, so a list without duplicates holds at most 65536 nodes and a longer
        // one must be broken.
        if (node == nullptr || ++n > 65536) return 0;
        for (mn_app_node *other = node->next; other != pAM_T; other = other->next)
            if (other->apptag == node->apptag) return 0;  // one record per tag
    }
    return 1;
}

void mn_app_exit_info_reset(void) {
    MnAppListGuard hold;
    MN_INFO("reset app exit info\n");
    if (pAM_H == nullptr) return;
    for (mn_app_node *node = pAM_H->next; node != pAM_T; node = node->next) node->leaving = 0;
}

// Splits text in place, so its tabs are overwritten. Neighbouring tabs count as one, so an empty
// value yields no word. A word is cut to word_size - 1 characters, and words beyond count are
// dropped.
int mn_client_make_str_to_argv_setting(int count, char *text, char **words, int word_size) {
    if (text == nullptr || words == nullptr || count <= 0) return 0;
    char *save = nullptr;
    int n = 0;
    for (char *w = strtok_r(text, "\t", &save); w != nullptr && n < count;
         w = strtok_r(nullptr, "\t", &save))
        snprintf(words[n++], static_cast<size_t>(word_size), "%s", w);
    return n;
}

// Compares just the length of option, so "-name" also finds "-names". None of the options the
// parser asks for is the beginning of another, so they cannot be mistaken for each other.
int mn_client_get_opt_setting(int count, char **words, const char *option) {
    size_t n = strlen(option);
    for (int i = 0; i < count; ++i)
        if (strncmp(words[i], option, n) == 0) return i;
    return -1;
}

int mn_client_convert_strval_to_numtype(const char *option, const char *value) {
    if (strcmp(option, "-rtype") == 0) {
        if (strcasecmp(value, "FS") == 0) return 1;
        if (strcasecmp(value, "CW") == 0) return 2;
        if (strcasecmp(value, "NFC") == 0) return 3;
        return 0;
    }
    if (strcmp(option, "-mode") == 0) {
        if (strcasecmp(value, "S") == 0) return 1;
        if (strcasecmp(value, "R") == 0) return 2;
        return 0;
    }
    return 0;
}

// With nothing to parse the record stays untouched and the call succeeds. Otherwise fields are
// written one by one, so after a refused download path other options may already be in the record.
int mn_client_setting_parameter_processing(int count, char *text, mn_app_node *record) {
    if (text == nullptr || record == nullptr || count <= 0) return MN_OK;
    // Every word fits a 256-byte slot; at most as many words as the 511-byte text can hold.
    if (count > MN_OPT_TEXT_SIZE / 2 + 1) count = MN_OPT_TEXT_SIZE / 2 + 1;
    // A slot has 512 bytes, enough for a text that is one unbroken word. With at most 511 / 2 + 1
    // = 256 words the block reaches 131072 bytes.
    char(*store)[kWordSize] =
        static_cast<char(*)[kWordSize]>(calloc(static_cast<size_t>(count), kWordSize));
    char **words = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
    if (store == nullptr || words == nullptr) {
        free(store);
        free(words);
        MN_FATAL("malloc fail");
        return MN_FAIL;
    }
    for (int i = 0; i < count; ++i) words[i] = store[i];
    int n = mn_client_make_str_to_argv_setting(count, text, words, kWordSize);
    // The word after an option is its value, whatever it looks like. In "-pid", "12", "-port" the
    // pid is "12", and the port, being last, has no value and gives null.
    auto value = [&](const char *option) -> const char * {
        int at = mn_client_get_opt_setting(n, words, option);
        if (at < 0 || at + 1 >= n) return nullptr;
        return words[at + 1];
    };
    int rc = MN_OK;
    if (mn_client_get_opt_setting(n, words, "-pid") >= 0 && value("-pid") == nullptr) {
        rc = MN_FAIL;  // refused: a "-pid" without its value
    } else {
        if (const char *v = value("-name")) snprintf(record->name, sizeof record->name, "%s", v);
        if (const char *v = value("-num"))
            snprintf(record->phone_num, sizeof record->phone_num, "%s", v);
        if (const char *v = value("-pid"))
            record->app_pid = static_cast<uint32_t>(strtoul(v, nullptr, 10));
        if (const char *v = value("-port"))
            record->port = static_cast<uint16_t>(strtoul(v, nullptr, 10));
        if (const char *v = value("-down")) {
            // The NUL needs a byte too: 255 characters fit the 256-byte field and 256 do not. Name
            // and number are cut instead.
            if (strlen(v) >= sizeof record->down_path)
                rc = MN_FAIL;  // a download path that does not fit its field is refused
            else
                snprintf(record->down_path, sizeof record->down_path, "%s", v);
        }
        if (const char *v = value("-pass")) mn_util_convert_string_to_md5(v, record->pass_md5);
        if (const char *v = value("-rtype"))
            record->con_type =
                static_cast<uint8_t>(mn_client_convert_strval_to_numtype("-rtype", v));
        // Tests the record and not this text, so a request without "-rtype" can still change the
        // mode of a record whose type is already 3.
        if (record->con_type == 3) {
            if (const char *v = value("-mode"))
                record->mode =
                    static_cast<uint8_t>(mn_client_convert_strval_to_numtype("-mode", v));
        }
    }
    free(store);
    free(words);
    return rc;
}

}  // extern "C"

std::vector<mn_app_node> mn_api_app_reg_manager_copy_all(void) {
    std::vector<mn_app_node> apps;
    MnAppListGuard hold;
    if (pAM_H == nullptr) return apps;
    // The list is newest first, so an mc.app_count below its length leaves out the oldest records,
    // and 0 gives an empty vector. The copies still carry next and app_sock, which belong to the
    // registry: do not follow the one or close the other.
    for (mn_app_node *a = pAM_H->next;
         a != nullptr && a != pAM_T && static_cast<int>(apps.size()) < mc.app_count; a = a->next)
        apps.push_back(*a);
    return apps;
}
