// Builds a window's controls and window settings from a layout of the skin.
#pragma once

#include <memory>
#include <string>

#include "toolkit/LayoutXml.h"

class CControlUI;
class CPaintManagerUI;

namespace toolkit {

// From a parsed layout: the root must be a Window element with one control
// element inside it; Window and Font attributes go to the manager. Null
// (and *pError set) when the layout has no control.
std::unique_ptr<CControlUI> BuildLayout(const LayoutNode& root, CPaintManagerUI& manager, std::string* pError);

// Reads the layout file from the skin and builds it.
std::unique_ptr<CControlUI> LoadLayout(const std::string& strFile, CPaintManagerUI& manager, std::string* pError);

}  // namespace toolkit
