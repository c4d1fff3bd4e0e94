/*
 * Parses an XML layout with expat into a tree of LayoutNode values. Expat calls OnStart and OnEnd
 * as elements open and close, and both work on one BuildState whose stack holds the path from the
 * root to the open element. Any parse error discards the partial tree. Text between elements has
 * no handler and is dropped.
 */
#include "toolkit/LayoutXml.h"

#include <expat.h>

#include <climits>
#include <memory>

namespace toolkit {
namespace {

struct ParserFree {
    void operator()(XML_ParserStruct* p) const noexcept { XML_ParserFree(p); }
};

// Layouts are a few elements deep; a deeper document is not a layout.
constexpr size_t kMaxDepth = 64;

struct BuildState {
    LayoutNode root;
    bool haveRoot = false;
    // Points into the tree itself. This holds because only the top node's children grow: that may
    // move closed siblings, but not the open nodes still on the stack.
    std::vector<LayoutNode*> stack;
    bool tooDeep = false;
    XML_Parser parser = nullptr;
};

void XMLCALL OnStart(void* lpUser, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<BuildState*>(lpUser);
    // 64 open levels are accepted and the 65th stops the parse.
    if (state->stack.size() >= kMaxDepth) {
        state->tooDeep = true;
        // XML_FALSE makes the stop final, so XML_Parse returns an error and the result is
        // discarded.
        XML_StopParser(state->parser, XML_FALSE);
        return;
    }
    LayoutNode* node;
    if (state->stack.empty()) {
        node = &state->root;
        state->haveRoot = true;
    } else {
        state->stack.back()->children.emplace_back();
        node = &state->stack.back()->children.back();
    }
    node->name = name;
    // Expat passes names and values alternately in one array that ends with a null.
    for (const XML_Char** a = attributes; a[0] && a[1]; a += 2) node->attributes.emplace_back(a[0], a[1]);
    state->stack.push_back(node);
}

void XMLCALL OnEnd(void* lpUser, const XML_Char*) {
    auto* state = static_cast<BuildState*>(lpUser);
    if (!state->stack.empty()) state->stack.pop_back();
}

}  // namespace

// The pointer refers into this node, so it is valid only while the node lives and its attributes
// stay unchanged.
const std::string* LayoutNode::Find(const std::string& attribute) const {
    for (const auto& [key, value] : attributes) {
        if (key == attribute) return &value;
    }
    return nullptr;
}

std::optional<LayoutNode> ParseLayoutXml(const void* lpData, size_t nSize, std::string* pError) {
    // XML_Parse takes the length as an int, so a larger size would not survive the cast below.
    if (nSize > INT_MAX) {
        if (pError) *pError = "document too large";
        return std::nullopt;
    }
    // Naming the encoding here overrides the one the document declares.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
    if (!parser) {
        if (pError) *pError = "out of memory";
        return std::nullopt;
    }
    BuildState state;
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_Status status = XML_Parse(parser.get(), static_cast<const char*>(lpData), static_cast<int>(nSize), XML_TRUE);
    if (status != XML_STATUS_OK || !state.haveRoot) {
        if (pError) {
            // Tested first because expat itself would only report that parsing was aborted.
            if (state.tooDeep) {
                *pError = "elements nested too deep";
            } else {
                *pError = XML_ErrorString(XML_GetErrorCode(parser.get()));
                *pError += " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get()));
            }
        }
        return std::nullopt;
    }
    // A member is not moved implicitly on return, so without std::move the whole tree would be
    // copied.
    return std::move(state.root);
}

}  // namespace toolkit
