// Window classes bind their control members by name: the member's name,
// lower-cased, without its "m_p" prefix, is the control's name in the layout.
#pragma once

#include <string>
#include <type_traits>

#include "toolkit/Control.h"
#include "toolkit/PaintManager.h"

namespace toolkit {

// "m_pDownLoadText" -> "downloadtext".
std::wstring ControlNameForMember(const char* lpMemberName);

// The control bound to a member of type T*; null when the layout has no
// control of that name or it is not a T.
template <typename T>
T* FindBoundControl(const CPaintManagerUI& manager, const char* lpMemberName) {
    return dynamic_cast<T*>(manager.FindControl(ControlNameForMember(lpMemberName)));
}

}  // namespace toolkit

// Binds a member such as m_pProgress to the control named "progress".
#define BIND_CONTROL(manager, member) \
    (member = ::toolkit::FindBoundControl<std::remove_pointer_t<decltype(member)>>((manager), #member))
