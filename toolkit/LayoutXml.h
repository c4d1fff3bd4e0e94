// Window layouts as a plain element tree, parsed from UTF-8 XML with expat.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace toolkit {

struct LayoutNode {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order
    std::vector<LayoutNode> children;

    // The value of an attribute, or null when the element does not have it.
    const std::string* Find(const std::string& attribute) const;
};

// The root element of a well-formed document; nothing (and *pError set when
// given) when the text is not well-formed XML.
std::optional<LayoutNode> ParseLayoutXml(const void* lpData, size_t nSize, std::string* pError = nullptr);

}  // namespace toolkit
