#include "toolkit/FontResolver.h"

#include "base/Handles.h"

namespace toolkit {
namespace {

std::unique_ptr<Gdiplus::FontFamily> TryFamily(const std::wstring& strFace) {
    if (strFace.empty()) return nullptr;
    auto family = std::make_unique<Gdiplus::FontFamily>(strFace.c_str());
    if (family->GetLastStatus() != Gdiplus::Ok || !family->IsAvailable()) return nullptr;
    return family;
}

int CALLBACK CollectFace(const LOGFONTW* lpFont, const TEXTMETRICW*, DWORD dwType, LPARAM lParam) {
    // Vertical faces ("@name") and bitmap fonts are of no use for a text line.
    if (!(dwType & TRUETYPE_FONTTYPE) || lpFont->lfFaceName[0] == L'@') return 1;
    *reinterpret_cast<std::wstring*>(lParam) = lpFont->lfFaceName;
    return 0;
}

// The first TrueType face the system lists for a character set.
std::wstring FaceForCharset(BYTE charset) {
    WindowDc screen(nullptr);
    if (!screen.Get()) return std::wstring();
    LOGFONTW query{};
    query.lfCharSet = charset;
    std::wstring face;
    ::EnumFontFamiliesExW(screen.Get(), &query, CollectFace, reinterpret_cast<LPARAM>(&face), 0);
    return face;
}

}  // namespace

std::unique_ptr<Gdiplus::FontFamily> ResolveFontFamily(const std::wstring& strFace) {
    if (auto family = TryFamily(strFace)) return family;
    // The texts come in Chinese as well as English, so a face that covers
    // Chinese is the safe stand-in for a missing one.
    for (BYTE charset : {static_cast<BYTE>(GB2312_CHARSET), static_cast<BYTE>(CHINESEBIG5_CHARSET)}) {
        if (auto family = TryFamily(FaceForCharset(charset))) return family;
    }
    const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif();
    if (generic && generic->IsAvailable()) return std::unique_ptr<Gdiplus::FontFamily>(generic->Clone());
    return nullptr;
}

}  // namespace toolkit
