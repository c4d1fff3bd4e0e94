// resdump EXE OUTDIR: loads EXE as a data file and reports its resources the
// way Windows sees them, one fact per tab-separated line on stdout:
//   RES      type name language        every resource of the module
//   ICON     index width height planes bits bytes id      entries of icon group 102 (2052)
//   DECODED  id width height bits      the image decoded by CreateIconFromResourceEx
//   BEST     size id                   LookupIconIdFromDirectoryEx's pick for a size
//   DUMPED   what bytes                a resource written to OUTDIR
//   FIXED    file product mask flags os type subtype
//                                      the version resource's VS_FIXEDFILEINFO
//                                      (versions dotted, the rest in hex)
//   TRANSLATION block                  each language and code page pair of its
//                                      VarFileInfo\Translation, as its string block's name
//   STRING   block name value          the well-known version strings present
//                                      in each translated block (UTF-8)
// The version facts come from GetFileVersionInfoW and VerQueryValueW, the calls
// with which Windows programs (Explorer's file properties among them) read them.
// It writes OUTDIR\skin.zip ("ZIPRES"/104, 2052), OUTDIR\manifest.xml (24/1, 1033)
// and OUTDIR\icon-<id>.bin for every icon image of the group.
// Exit code 0 when every lookup worked, 1 otherwise (the facts say which failed).
#include <windows.h>

#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "base/Handles.h"

namespace {

const WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
const WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
// RT_ICON, RT_GROUP_ICON and RT_MANIFEST as wide ids (the headers give them narrow without UNICODE).
const LPCWSTR kTypeIcon = MAKEINTRESOURCEW(3);
const LPCWSTR kTypeGroupIcon = MAKEINTRESOURCEW(14);
const LPCWSTR kTypeManifest = MAKEINTRESOURCEW(24);
const int kHexDigitsPerWord = 4;

struct IconTraits {
    static HICON Invalid() noexcept { return nullptr; }
    static bool IsValid(HICON h) noexcept { return h != nullptr; }
    static void Close(HICON h) noexcept { ::DestroyIcon(h); }
};
using UniqueIcon = UniqueResource<HICON, IconTraits>;

std::string IdText(LPCWSTR id) {
    if (IS_INTRESOURCE(id)) return std::to_string(reinterpret_cast<ULONG_PTR>(id));
    std::string text;
    for (; *id; ++id) text += static_cast<char>(*id < 128 ? *id : '?');
    return text;
}

BOOL CALLBACK OnLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD lang, LONG_PTR) {
    std::printf("RES\t%s\t%s\t%u\n", IdText(type).c_str(), IdText(name).c_str(), lang);
    return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR) {
    ::EnumResourceLanguagesW(module, type, name, OnLanguage, 0);
    return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPWSTR type, LONG_PTR) {
    ::EnumResourceNamesW(module, type, OnName, 0);
    return TRUE;
}

// The bytes of one resource in one language, or nothing when it is missing.
bool ReadResource(HMODULE module, LPCWSTR type, LPCWSTR name, WORD lang, std::vector<BYTE>& data) {
    HRSRC info = ::FindResourceExW(module, type, name, lang);
    if (!info) return false;
    HGLOBAL loaded = ::LoadResource(module, info);
    DWORD size = ::SizeofResource(module, info);
    const BYTE* bytes = loaded ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
    if (!bytes) return false;
    data.assign(bytes, bytes + size);
    return true;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& data) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.Get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
           written == data.size();
}

bool Dump(HMODULE module, LPCWSTR type, LPCWSTR name, WORD lang, const std::wstring& path, const char* what) {
    std::vector<BYTE> data;
    if (!ReadResource(module, type, name, lang, data) || !WriteFileBytes(path, data)) {
        std::printf("MISSING\t%s\n", what);
        return false;
    }
    std::printf("DUMPED\t%s\t%zu\n", what, data.size());
    return true;
}

#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE bWidth, bHeight, bColorCount, bReserved;
    WORD wPlanes, wBitCount;
    DWORD dwBytesInRes;
    WORD nId;
};
#pragma pack(pop)

// Decodes one icon image as the shell would and reports what Windows made of it.
void ReportDecoded(WORD id, std::vector<BYTE>& image) {
    UniqueIcon icon(::CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE, 0x00030000,
                                               0, 0, LR_DEFAULTCOLOR));
    ICONINFO info{};
    if (!icon || !::GetIconInfo(icon.Get(), &info)) {
        std::printf("DECODED\t%u\t0\t0\t0\n", id);
        return;
    }
    UniqueGdiObject color(info.hbmColor);
    UniqueGdiObject mask(info.hbmMask);
    BITMAP bm{};
    ::GetObjectW(color.Get(), sizeof(bm), &bm);
    std::printf("DECODED\t%u\t%ld\t%ld\t%u\n", id, bm.bmWidth, bm.bmHeight, bm.bmBitsPixel);
}

bool ReportIconGroup(HMODULE module, const std::wstring& outDir) {
    std::vector<BYTE> group;
    if (!ReadResource(module, kTypeGroupIcon, MAKEINTRESOURCEW(102), kChinesePrc, group) ||
        group.size() < 6) {
        std::printf("MISSING\ticon group\n");
        return false;
    }
    WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    if (group.size() < 6 + count * sizeof(GroupIconEntry)) return false;
    bool ok = true;
    for (WORD i = 0; i < count; ++i) {
        GroupIconEntry e;
        memcpy(&e, group.data() + 6 + i * sizeof(GroupIconEntry), sizeof(e));
        int width = e.bWidth ? e.bWidth : 256, height = e.bHeight ? e.bHeight : 256;
        std::printf("ICON\t%u\t%d\t%d\t%u\t%u\t%lu\t%u\n", i, width, height, e.wPlanes, e.wBitCount,
                    e.dwBytesInRes, e.nId);
        std::vector<BYTE> image;
        if (!ReadResource(module, kTypeIcon, MAKEINTRESOURCEW(e.nId), kChinesePrc, image)) {
            std::printf("MISSING\ticon %u\n", e.nId);
            ok = false;
            continue;
        }
        WriteFileBytes(outDir + L"\\icon-" + std::to_wstring(e.nId) + L".bin", image);
        ReportDecoded(e.nId, image);
    }
    for (int size : {16, 32, 256}) {
        int id = ::LookupIconIdFromDirectoryEx(group.data(), TRUE, size, size, LR_DEFAULTCOLOR);
        std::printf("BEST\t%d\t%d\n", size, id);
    }
    return ok;
}

std::string Utf8(const wchar_t* text, size_t length) {
    // VerQueryValueW counts the terminating zero in some versions of Windows and not in others.
    while (length > 0 && text[length - 1] == L'\0') --length;
    if (length == 0) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
    return out;
}

std::string Dotted(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) +
           "." + std::to_string(LOWORD(low));
}

bool ReportVersion(const wchar_t* path) {
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
    std::vector<BYTE> info(size);
    if (size == 0 || !::GetFileVersionInfoW(path, 0, size, info.data())) {
        std::printf("MISSING\tversion\t%lu\n", ::GetLastError());
        return false;
    }
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(info.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO) ||
        static_cast<const VS_FIXEDFILEINFO*>(value)->dwSignature != VS_FFI_SIGNATURE) {
        std::printf("MISSING\tfixed version\n");
        return false;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    std::printf("FIXED\t%s\t%s\t%lx\t%lx\t%lx\t%lx\t%lx\n",
                Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
                Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str(), fixed->dwFileFlagsMask,
                fixed->dwFileFlags, fixed->dwFileOS, fixed->dwFileType, fixed->dwFileSubtype);

    struct Translation {
        WORD language, codepage;
    };
    if (!::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < sizeof(Translation)) {
        std::printf("MISSING\ttranslation\n");
        return false;
    }
    std::vector<Translation> translations(length / sizeof(Translation));
    memcpy(translations.data(), value, translations.size() * sizeof(Translation));
    for (const Translation& t : translations) {
        // The string block of a pair is named by its two words in hex: "040904b0".
        std::wostringstream blockName;
        blockName << std::hex << std::setfill(L'0') << std::setw(kHexDigitsPerWord) << t.language
                  << std::setw(kHexDigitsPerWord) << t.codepage;
        const std::wstring block = blockName.str();
        const std::string blockText = Utf8(block.c_str(), block.size());
        std::printf("TRANSLATION\t%s\n", blockText.c_str());
        for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                                    L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
            std::wstring query = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + name;
            if (::VerQueryValueW(info.data(), query.c_str(), &value, &length)) {
                std::printf("STRING\t%s\t%s\t%s\n", blockText.c_str(), Utf8(name, wcslen(name)).c_str(),
                            Utf8(static_cast<const wchar_t*>(value), length).c_str());
            }
        }
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: resdump EXE OUTDIR\n");
        return 2;
    }
    const std::wstring outDir = argv[2];
    UniqueModule module(::LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module) {
        std::printf("MISSING\tmodule\t%lu\n", ::GetLastError());
        return 1;
    }
    ::EnumResourceTypesW(module.Get(), OnType, 0);

    bool ok = Dump(module.Get(), L"ZIPRES", MAKEINTRESOURCEW(104), kChinesePrc, outDir + L"\\skin.zip", "zip");
    ok &= Dump(module.Get(), kTypeManifest, MAKEINTRESOURCEW(1), kEnglishUs,
               outDir + L"\\manifest.xml", "manifest");
    ok &= ReportIconGroup(module.Get(), outDir);
    ok &= ReportVersion(argv[1]);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
