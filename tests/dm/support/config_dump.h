// The lines the engine's configuration dump and usage list write, for the tests of both engine
// releases, made from a release's rows of the key table (config_keys.h). The dump: every key in
// name order, each as "name=value\n" with its default text, between the dump's entry and exit
// lines. The usage list: the keys that are not hidden, in name order, each as
// "name=<choices>\t(default=<text>)\n". A test names only what its store shows apart from its
// release's defaults, so that the keys are written once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/dm/support/config_keys.h"

namespace tavi::test::dm {

using ShownKey = std::pair<std::string, std::string>;

// The keys that `pick` keeps, each with `show`'s text, in the byte order of their names (the
// order both the store's iteration and its buckets give). Each name that `changed` lists shows its
// text from there instead; a changed name not among them fails the calling test as not being
// `what`.
template <typename Pick, typename Show>
std::vector<ShownKey> shownKeys(
    std::span<const ConfigKey> keys, Pick pick, Show show,
    std::initializer_list<std::pair<const char *, const char *>> changed, const char *what) {
    std::vector<const ConfigKey *> kept;
    for (const ConfigKey &key : keys) {
        if (pick(key)) kept.push_back(&key);
    }
    std::sort(kept.begin(), kept.end(), [](const ConfigKey *a, const ConfigKey *b) {
        return std::strcmp(a->name, b->name) < 0;
    });
    std::vector<ShownKey> out;
    for (const ConfigKey *key : kept) {
        std::string shown = show(*key);
        for (const auto &[changedName, changedValue] : changed) {
            if (std::string(changedName) == key->name) shown = changedValue;
        }
        out.emplace_back(key->name, shown);
    }
    for (const auto &[changedName, changedValue] : changed) {
        bool known = false;
        for (const ShownKey &key : out) known = known || key.first == changedName;
        if (!known) ADD_FAILURE() << changedName << " is not " << what;
    }
    return out;
}

// The dump's lines from "+function" to "-function" for a store of `keys`, with the keys that
// `changed` names showing its values instead (a name that is not a key fails the calling test).
inline std::vector<std::string> dumpLines(
    const char *function, std::span<const ConfigKey> keys,
    std::initializer_list<std::pair<const char *, const char *>> changed) {
    std::vector<std::string> lines{std::string("+") + function + "\n"};
    for (const auto &[name, shown] : shownKeys(
             keys, [](const ConfigKey &) { return true; },
             [](const ConfigKey &key) { return std::string(key.defaultText); }, changed,
             "a configuration key")) {
        lines.push_back(name + "=" + shown + "\n");
    }
    lines.push_back(std::string("-") + function + "\n");
    return lines;
}

// What the usage list shows after a key's "name=": its choices (the value names of an
// enumeration, t or f for a boolean, the key's own usage text for a number, "<value>" for a text)
// and its default.
inline std::string usageText(const ConfigKey &key) {
    std::string choices;
    switch (key.kind) {
        case 'B':
            choices = "[t|f]";
            break;
        case 'E':
            choices = std::string("[") + key.values + "]";
            break;
        case 'N':
            choices = std::string(key.usage).substr(std::strlen(key.name) + 1);
            break;
        default:
            choices = "<value>";
            break;
    }
    return choices + "\t(default=" + key.defaultText + ")";
}

// The usage list's lines for a store of `keys`, each after `indent`.
inline std::vector<std::string> usageLines(const char *indent, std::span<const ConfigKey> keys) {
    std::vector<std::string> lines;
    for (const auto &[name, shown] : shownKeys(
             keys, [](const ConfigKey &key) { return !key.hidden; }, usageText, {},
             "a key of the usage list")) {
        lines.push_back(indent + name + "=" + shown + "\n");
    }
    return lines;
}

}  // namespace tavi::test::dm
