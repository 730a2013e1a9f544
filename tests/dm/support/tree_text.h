// Tree-file texts for tests that load a management tree of their own: builders of a leaf and of an
// interior node, each granting every command and carrying no ACL of its own, the whole file around
// the root's children (the root "." granting every command to every server), and loading such a
// text as the engine's tree.
//
// Header only, so that test programs, fuzz targets and benchmarks take it without a library (the
// loading needs the engine's tree, which they all link). Names other tests rely on:
// tavi::test::dm::leaf, node, treeFileText, loadTreeText.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "dm/sdk/source/engine/tdm/tree/tree.h"

namespace tavi::test::dm {

// A leaf with its value and format ("chr", "int", "bool", "bin", "null", ...).
inline std::string leaf(const std::string &name, const std::string &value,
                        const char *format = "chr") {
    return "<leaf><name>" + name + "</name><add/><copy/><delete/><exec/><get/><replace/><format>" +
           format + "</format><value>" + value + "</value></leaf>";
}

// An interior node holding the children's texts.
inline std::string node(const std::string &name, const std::string &children) {
    return "<node><name>" + name + "</name><add/><copy/><delete/><exec/><get/><replace/>" +
           children + "</node>";
}

// The tree file (version 1.02) whose root holds the children's texts.
inline std::string treeFileText(const std::string &rootChildren) {
    return "<tdmtree><version>1.02</version>\n"
           "<node><name>.</name><add/><copy/><delete/><exec/><get/><replace/>"
           "<acl>Add=*&amp;Copy=*&amp;Delete=*&amp;Exec=*&amp;Get=*&amp;Replace=*</acl>" +
           rootChildren + "</node>\n</tdmtree>\n";
}

// Replaces the engine's management tree with the tree-file text (needs the engine's tree context,
// as tavi::test::dm::SessionEngine makes it); the reader's result.
inline uint16_t loadTreeText(const std::string &text) {
    struct Source {
        const std::string *text;
        size_t position;
        static uint16_t read(void *storage, void *buffer, uint32_t size, uint32_t *count) {
            auto *s = static_cast<Source *>(storage);
            const size_t n = std::min<size_t>(size, s->text->size() - s->position);
            std::memcpy(buffer, s->text->data() + s->position, n);
            s->position += n;
            *count = static_cast<uint32_t>(n);
            return 0;
        }
    };
    TREE_term();
    Source source{&text, 0};
    return TREE_readXml(Source::read, &source);
}

}  // namespace tavi::test::dm
