/*
 * Derives a control's layout name from a member's spelling, folding ASCII letters only; a null
 * name gives an empty string.
 */
#include "toolkit/ControlBinding.h"

#include <cstring>


namespace toolkit {

std::wstring ControlNameForMember(const char* lpMemberName) {
    std::wstring name;
    if (!lpMemberName) return name;
    if (std::strncmp(lpMemberName, "m_p", 3) == 0) lpMemberName += 3;
    for (const char* p = lpMemberName; *p; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Going through unsigned char keeps bytes above 127 from being sign-extended.
        name += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return name;
}

}  // namespace toolkit
