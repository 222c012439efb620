// Shows the boxes that server lines raise, one at a time: a notice that
// arrives while a box is open waits (merged with others of its kind) and
// shows after it. Nothing is shown from inside the handler of a line; the
// box opens from the event loop, so delivery of further lines never waits
// for the user. GUI thread only.
#pragma once

#include "app/gui_post.h"
#include "ui/main/server_notices.h"

class wxWindow;

namespace pellix {

class ServerNoticeBoxes {
public:
    explicit ServerNoticeBoxes(wxWindow* parent) : parent_(parent) {}
    // False when the notice was dropped (the queue is full or the session
    // ended): a question's asker then answers for itself.
    bool push(ServerNotice notice);
    // The session ends: waiting notices are dropped and no box opens again.
    void stop();
    bool showing() const { return showing_; }
    const ServerNoticeQueue& queue() const { return queue_; }

private:
    void schedule();
    void show_next();

    wxWindow* parent_;
    ServerNoticeQueue queue_;
    bool showing_ = false;
    bool scheduled_ = false;
    bool stopped_ = false;
    GuiGuard alive_;  // tells a box that returns whether this object still lives
};

}  // namespace pellix
