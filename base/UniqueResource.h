// The move-only owner every acquired handle lives in: each closes its value
// exactly once. Plain C++, so owners of non-Windows resources (libzip's) need
// no Windows headers.
#pragma once

#include <utility>

template <typename T, typename Traits>
class UniqueResource {
public:
    UniqueResource() noexcept : m_value(Traits::Invalid()) {}
    explicit UniqueResource(T value) noexcept : m_value(value) {}
    ~UniqueResource() { Reset(); }

    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : m_value(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    T Get() const noexcept { return m_value; }
    bool Valid() const noexcept { return Traits::IsValid(m_value); }
    explicit operator bool() const noexcept { return Valid(); }

    T Release() noexcept { return std::exchange(m_value, Traits::Invalid()); }
    void Reset(T value = Traits::Invalid()) noexcept {
        T old = std::exchange(m_value, value);
        if (Traits::IsValid(old)) Traits::Close(old);
    }

private:
    T m_value;
};

// The traits of a pointer a C library hands out and takes back with one
// call: an owner of such a pointer is one line, e.g.
// using UniqueThing = UniquePointer<thing_t, thing_free>;
template <typename T, auto kClose>
struct PointerTraits {
    static T* Invalid() noexcept { return nullptr; }
    static bool IsValid(T* p) noexcept { return p != nullptr; }
    static void Close(T* p) noexcept { kClose(p); }
};
template <typename T, auto kClose>
using UniquePointer = UniqueResource<T*, PointerTraits<T, kClose>>;
