// The Lock And Wipe object's subtree as tests load it: "LAWMO" with State 30, the Operations
// leaves (FullyLock, PartiallyLock, UnLock, FactoryReset, Wipe), LAWMOConfig/NotifyUser "true"
// and the AvailableWipeList with its items; each optional part can be left out.
//
// Header only (over tree_text.h). Used by the object's own tests (tests/dm/jni/app/lawmo/) and
// by the lock-and-wipe application's tests (tests/dm/eraseagent/app/). Names other tests rely on:
// tavi::test::dm::LawmoShape, lawmoSubtree, wipeListItem.
#pragma once

#include <string>

#include "tests/dm/support/tree_text.h"

namespace tavi::test::dm {

// Which parts of the subtree exist.
struct LawmoShape {
    bool withFullyLock = true;
    bool withWipe = true;
    bool withConfig = true;  // LAWMOConfig/NotifyUser
    bool withWipeList = true;
    std::string wipeListItems;  // the AvailableWipeList children
};

// One AvailableWipeList item: its ListItemName and ToBeWiped leaves.
inline std::string wipeListItem(const std::string &name, const std::string &listName,
                                bool toBeWiped) {
    return node(name, leaf("ListItemName", listName) +
                          leaf("ToBeWiped", toBeWiped ? "true" : "false", "bool"));
}

// The "LAWMO" node text of that shape (a child of the root).
inline std::string lawmoSubtree(const LawmoShape &shape = {}) {
    std::string ops;
    if (shape.withFullyLock) ops += leaf("FullyLock", "", "null");
    ops += leaf("PartiallyLock", "", "null") + leaf("UnLock", "", "null") +
           leaf("FactoryReset", "", "null");
    if (shape.withWipe) ops += leaf("Wipe", "", "null");
    std::string children = leaf("State", "30", "int") + node("Operations", ops);
    if (shape.withConfig) children += node("LAWMOConfig", leaf("NotifyUser", "true", "bool"));
    if (shape.withWipeList) children += node("AvailableWipeList", shape.wipeListItems);
    return node("LAWMO", children);
}

}  // namespace tavi::test::dm
