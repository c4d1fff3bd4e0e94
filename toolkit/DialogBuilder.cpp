/*
 * Turns a parsed layout into a tree of controls and hands the window's settings to the manager.
 * LoadLayout reads and parses the skin file, then BuildLayout applies Window attributes and the
 * font before it builds the first usable control with everything inside it. The finished tree
 * belongs to the caller, and nothing here attaches it to the manager.
 */
#include "toolkit/DialogBuilder.h"

#include <vector>

#include "toolkit/Attributes.h"
#include "toolkit/Container.h"
#include "toolkit/Label.h"
#include "toolkit/PaintManager.h"
#include "toolkit/TextUtil.h"

namespace toolkit {
namespace {

// Element names are matched with exact case. A new control type needs a line here before layouts
// can use it.
std::unique_ptr<CControlUI> CreateControl(const std::string& strElement) {
    if (strElement == "VerticalLayout") return std::make_unique<CVerticalLayoutUI>();
    if (strElement == "HorizontalLayout") return std::make_unique<CHorizontalLayoutUI>();
    if (strElement == "Container") return std::make_unique<CContainerUI>();
    if (strElement == "Label") return std::make_unique<CLabelUI>();
    if (strElement == "Progress") return std::make_unique<CProgressUI>();
    if (strElement == "Control") return std::make_unique<CControlUI>();
    return nullptr;
}

// Elements the toolkit does not know are left out together with their children.
std::unique_ptr<CControlUI> BuildControl(const LayoutNode& node) {
    std::unique_ptr<CControlUI> control = CreateControl(node.name);
    if (!control) return nullptr;
    // Attributes are applied in the order of the node's list. That matters for a Progress, which
    // clamps its value to the range known at that moment: a max above 100 has to come before a
    // value above 100.
    for (const auto& [name, value] : node.attributes) control->SetAttribute(name, value);
    // Only containers take children, so elements nested in a Label or Progress are dropped.
    if (auto* container = dynamic_cast<CContainerUI*>(control.get())) {
        for (const LayoutNode& child : node.children) {
            if (auto item = BuildControl(child)) container->Add(std::move(item));
        }
    }
    return control;
}

// Sizes, rectangles and hints that do not parse leave the manager's setting unchanged, while the
// two flags become false for anything but "true".
void ApplyWindowAttributes(const LayoutNode& window, CPaintManagerUI& manager) {
    for (const auto& [name, value] : window.attributes) {
        if (name == "size") {
            if (auto size = ParseSize(value)) manager.SetInitSize(*size);
        } else if (name == "caption") {
            if (auto rc = ParseRect(value)) manager.SetCaptionRect(*rc);
        } else if (name == "bktrans") {
            manager.SetLayered(ParseBool(value));
        } else if (name == "gdiplustext") {
            manager.SetUseGdiplusText(ParseBool(value));
        } else if (name == "textrenderinghint") {
            // 0 to 5 is the range of the GDI+ TextRenderingHint values; other numbers are ignored.
            if (auto hint = ParseInt(value); hint && *hint >= 0 && *hint <= 5) manager.SetGdiplusTextRenderingHint(*hint);
        }
    }
}

// The window's text font: the one marked default, else the first one.
void ApplyFonts(const LayoutNode& window, CPaintManagerUI& manager) {
    const LayoutNode* chosen = nullptr;
    for (const LayoutNode& child : window.children) {
        if (child.name != "Font") continue;
        const std::string* isDefault = child.Find("default");
        // The first font is a provisional choice that a marked one replaces. With fonts A, B
        // (default) and C (default), A is taken, then B, and the break keeps C from replacing it.
        if (!chosen || (isDefault && ParseBool(*isDefault))) chosen = &child;
        if (isDefault && ParseBool(*isDefault)) break;
    }
    // Without a Font element the manager keeps the font it has.
    if (!chosen) return;
    const std::string* face = chosen->Find("name");
    const std::string* size = chosen->Find("size");
    std::optional<int> pixels = size ? ParseInt(*size) : std::nullopt;
    // A missing face is passed on as an empty name, and a missing, unreadable or non-positive size
    // becomes 12.
    manager.SetDefaultFont(face ? Utf8ToWide(*face) : std::wstring(), pixels && *pixels > 0 ? *pixels : 12);
}

}  // namespace

std::unique_ptr<CControlUI> BuildLayout(const LayoutNode& root, CPaintManagerUI& manager, std::string* pError) {
    if (root.name != "Window") {
        if (pError) *pError = "the root element is not a Window";
        return nullptr;
    }
    ApplyWindowAttributes(root, manager);
    ApplyFonts(root, manager);
    for (const LayoutNode& child : root.children) {
        // BuildControl returns null for Font elements because CreateControl does not know them, so
        // they are skipped here. The first control that can be built wins and later siblings are
        // ignored.
        if (auto control = BuildControl(child)) return control;
    }
    if (pError) *pError = "the Window holds no control";
    return nullptr;
}

std::unique_ptr<CControlUI> LoadLayout(const std::string& strFile, CPaintManagerUI& manager, std::string* pError) {
    std::vector<uint8_t> data;
    if (!CPaintManagerUI::LoadSkinFile(strFile, data)) {
        if (pError) *pError = "the file is not in the skin";
        return nullptr;
    }
    std::optional<LayoutNode> root = ParseLayoutXml(data.data(), data.size(), pError);
    // ParseLayoutXml has already filled in *pError.
    if (!root) return nullptr;
    return BuildLayout(*root, manager, pError);
}

}  // namespace toolkit
