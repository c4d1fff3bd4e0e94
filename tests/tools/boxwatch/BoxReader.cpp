/*
 * Reads a dialog that belongs to another process and describes it as one JSON object.
 * IsForeignDialog tells whether a window qualifies, ReadBox gathers its title, text, icon and
 * buttons into a BoxContent, and BoxToJson writes that out, while SameText tells whether two
 * readings show the same thing. Texts are fetched with messages that have a time limit, so a
 * dialog that hangs yields empty fields instead of blocking the reader. They stay UTF-16 until
 * they are written as JSON.
 */
#include "BoxReader.h"

#include <cstdio>

namespace {

// Applies to each message, not to a whole reading, so a slow box with several controls can take a
// multiple of it.
constexpr UINT kSendTimeoutMs = 2000;

std::wstring ClassOf(HWND hwnd) {
    // Zeroed, so a failed call gives an empty name that matches no class. Names longer than 63
    // characters are cut.
    wchar_t name[64] = {};
    ::GetClassNameW(hwnd, name, 64);
    return name;
}

// Looks at the control's own style bit. IsWindowVisible would also demand that every parent is
// visible, and so would drop all the controls of a box that is hidden.
bool HasVisibleStyle(HWND hwnd) {
    return (::GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM lParam) {
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(child);
    // Goes on to the next child; FALSE would end the enumeration.
    return TRUE;
}

void AppendJsonString(std::string& out, const std::wstring& text) {
    const std::string utf8 = WideToUtf8Text(text);
    out += '"';
    // Unsigned matters: as signed char, the bytes of a UTF-8 sequence would be negative, fall
    // below 0x20 and be escaped one by one.
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace

// Leaves out owned and the icon's window handle. The buttons must agree in order as well as in id
// and text.
bool BoxContent::SameText(const BoxContent& other) const {
    if (title != other.title || text != other.text || hasIcon != other.hasIcon ||
        buttons.size() != other.buttons.size())
        return false;
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].id != other.buttons[i].id || buttons[i].text != other.buttons[i].text) return false;
    }
    return true;
}

bool IsForeignDialog(HWND hwnd) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    // #32770 is the system's class for dialogs in general, so other dialogs pass as well as
    // message boxes.
    return pid != ::GetCurrentProcessId() && ::IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770";
}

// GetWindowTextW does not ask controls of other processes for their text;
// WM_GETTEXT is marshalled across processes by the system.
std::wstring WindowTextOf(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length))
        return std::wstring();
    // The length does not count the terminator, hence the extra place. The zeros also give an
    // empty text if the second message fails.
    std::vector<wchar_t> buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                          SMTO_ABORTIFHUNG, kSendTimeoutMs, &copied);
    return std::wstring(buffer.data());
}

BoxContent ReadBox(HWND box) {
    BoxContent content;
    content.title = WindowTextOf(box);
    content.owned = ::GetWindow(box, GW_OWNER) != nullptr;

    std::vector<HWND> children;
    ::EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        // EnumChildWindows also reports children of children; only direct ones are kept.
        if (::GetParent(child) != box || !HasVisibleStyle(child)) continue;
        const std::wstring cls = ClassOf(child);
        if (_wcsicmp(cls.c_str(), L"Button") == 0) {
            content.buttons.push_back({::GetDlgCtrlID(child), WindowTextOf(child)});
        } else if (_wcsicmp(cls.c_str(), L"Static") == 0) {
            const LONG style = ::GetWindowLongW(child, GWL_STYLE);
            // The type is a number in the low bits of the style, so it is masked out and compared
            // whole. Of the other statics, the first with any text supplies the message.
            if ((style & SS_TYPEMASK) == SS_ICON) {
                DWORD_PTR icon = 0;
                ::SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &icon);
                content.iconControl = child;
                content.hasIcon = icon != 0;
            } else if (content.text.empty()) {
                content.text = WindowTextOf(child);
            }
        }
    }
    return content;
}

std::string WideToUtf8Text(const std::wstring& text) {
    if (text.empty()) return std::string();
    // The first call only measures. With the length passed explicitly, no terminator is counted or
    // written.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                              nullptr, nullptr);
    return out;
}

// Only the texts from the box are escaped. The icon and answer go in as they are, so callers must
// pass words without quotes, backslashes or control characters.
std::string BoxToJson(const BoxContent& box, const std::string& icon, const std::string& answer) {
    std::string out = "{\"title\":";
    AppendJsonString(out, box.title);
    out += ",\"text\":";
    AppendJsonString(out, box.text);
    out += ",\"icon\":\"" + icon + "\",\"buttons\":[";
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        if (i) out += ',';
        out += "{\"id\":" + std::to_string(box.buttons[i].id) + ",\"text\":";
        AppendJsonString(out, box.buttons[i].text);
        out += '}';
    }
    out += "],\"owner\":";
    out += box.owned ? "true" : "false";
    out += ",\"answer\":\"" + answer + "\"}";
    return out;
}
