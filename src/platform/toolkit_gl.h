#pragma once

#include <cstdlib>

namespace pellix {

// Nothing here draws with OpenGL, yet GTK probes it when it opens the
// display (loading Mesa: about 50 MB and 100 ms on a display where no GTK
// program ran before). Call before the toolkit starts: asks GTK not to,
// unless the user chose a GL setting, and returns whether it did.
inline bool disable_toolkit_gl() {
    if (std::getenv("GDK_GL")) return false;
    setenv("GDK_GL", "disable", 1);
    return true;
}

// Once the toolkit has opened the display: takes the variable out again if
// disable_toolkit_gl set it, so programs started from here never see it.
inline void restore_toolkit_gl(bool disabled_here) {
    if (disabled_here) unsetenv("GDK_GL");
}

}  // namespace pellix
