// UTF-8 <-> UTF-16 for the Windows layer: the logic speaks UTF-8, the system calls speak UTF-16.
#pragma once

#include <string>

namespace crashsrv {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const wchar_t* utf16);
inline std::string Narrow(const std::wstring& utf16) { return Narrow(utf16.c_str()); }

}  // namespace crashsrv
