// The program's texts are UTF-8; wx controls take them through this.
#pragma once

#include <string>

#include <wx/string.h>

namespace pellix {

inline wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace pellix
