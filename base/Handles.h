// Move-only owners for Win32 handles: each closes its handle exactly once.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "base/UniqueResource.h"

// Kernel handles: both null and INVALID_HANDLE_VALUE mean "none", since Win32
// APIs disagree on which one they return on failure.
struct KernelHandleTraits {
    static HANDLE Invalid() noexcept { return nullptr; }
    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};
using UniqueHandle = UniqueResource<HANDLE, KernelHandleTraits>;

// A search of FindFirstFile, ended by FindClose (never CloseHandle).
struct FindTraits {
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::FindClose(h); }
};
using UniqueFind = UniqueResource<HANDLE, FindTraits>;

struct HookTraits {
    static HHOOK Invalid() noexcept { return nullptr; }
    static bool IsValid(HHOOK h) noexcept { return h != nullptr; }
    static void Close(HHOOK h) noexcept { ::UnhookWindowsHookEx(h); }
};
using UniqueHook = UniqueResource<HHOOK, HookTraits>;

struct GdiObjectTraits {
    static HGDIOBJ Invalid() noexcept { return nullptr; }
    static bool IsValid(HGDIOBJ h) noexcept { return h != nullptr; }
    static void Close(HGDIOBJ h) noexcept { ::DeleteObject(h); }
};
using UniqueGdiObject = UniqueResource<HGDIOBJ, GdiObjectTraits>;

struct MemoryDcTraits {
    static HDC Invalid() noexcept { return nullptr; }
    static bool IsValid(HDC h) noexcept { return h != nullptr; }
    static void Close(HDC h) noexcept { ::DeleteDC(h); }
};
using UniqueMemoryDc = UniqueResource<HDC, MemoryDcTraits>;

// A DC from GetDC, released to its window.
class WindowDc {
public:
    explicit WindowDc(HWND hwnd) noexcept : m_hwnd(hwnd), m_hdc(::GetDC(hwnd)) {}
    ~WindowDc() {
        if (m_hdc) ::ReleaseDC(m_hwnd, m_hdc);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC Get() const noexcept { return m_hdc; }

private:
    HWND m_hwnd;
    HDC m_hdc;
};

struct ModuleTraits {
    static HMODULE Invalid() noexcept { return nullptr; }
    static bool IsValid(HMODULE h) noexcept { return h != nullptr; }
    static void Close(HMODULE h) noexcept { ::FreeLibrary(h); }
};
using UniqueModule = UniqueResource<HMODULE, ModuleTraits>;

// One reference to a COM object, released once.
template <typename T>
struct ComReleaseTraits {
    static T* Invalid() noexcept { return nullptr; }
    static bool IsValid(T* p) noexcept { return p != nullptr; }
    static void Close(T* p) noexcept { p->Release(); }
};
template <typename T>
using UniqueCom = UniqueResource<T*, ComReleaseTraits<T>>;

// Memory a shell or COM call allocated for its caller (CoTaskMemFree).
struct CoTaskMemTraits {
    static wchar_t* Invalid() noexcept { return nullptr; }
    static bool IsValid(wchar_t* p) noexcept { return p != nullptr; }
    static void Close(wchar_t* p) noexcept { ::CoTaskMemFree(p); }
};
using UniqueCoTaskString = UniqueResource<wchar_t*, CoTaskMemTraits>;

// COM initialisation for the current thread, undone on scope exit.
class ComScope {
public:
    ComScope() noexcept : m_ok(SUCCEEDED(::CoInitialize(nullptr))) {}
    ~ComScope() {
        if (m_ok) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool m_ok;
};
