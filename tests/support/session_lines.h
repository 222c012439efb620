// A decoded server line as the session reader hands it to the main window.
#pragma once

#include "app/session_reader.h"

namespace pellix::test {

inline SessionMessage line(const Json& message) {
    SessionMessage m;
    m.action = message["action"].get<std::string>();
    m.target = SessionTarget::MainWindow;
    m.message = message;
    return m;
}

}  // namespace pellix::test
