#include "ui/main/server_notice_boxes.h"

#include <wx/msgdlg.h>
#include <wx/window.h>

namespace pellix {

bool ServerNoticeBoxes::push(ServerNotice notice) {
    if (stopped_) return false;
    bool queued = queue_.push(std::move(notice));
    schedule();
    return queued;
}

void ServerNoticeBoxes::stop() {
    stopped_ = true;
    queue_.clear();
}

void ServerNoticeBoxes::schedule() {
    if (scheduled_ || showing_ || stopped_ || queue_.waiting() == 0) return;
    scheduled_ = true;
    // Bound to the window: dropped if the window goes first.
    parent_->CallAfter([this] { show_next(); });
}

void ServerNoticeBoxes::show_next() {
    scheduled_ = false;
    if (showing_ || stopped_) return;
    auto box = queue_.pop();
    if (!box) return;
    showing_ = true;
    std::weak_ptr<void> alive = alive_.token();
    bool yes = false;
    if (box->show) {
        box->show();
    } else {
        long style = wxOK | wxICON_ERROR;
        if (box->style == NoticeStyle::Information) style = wxOK | wxICON_INFORMATION;
        if (box->style == NoticeStyle::Question) style = wxYES_NO | wxICON_QUESTION;
        if (box->style == NoticeStyle::Warning) style = wxOK | wxICON_WARNING;
        yes = wxMessageBox(wxString::FromUTF8(box->text), wxString::FromUTF8(box->title), style, parent_) == wxYES;
    }
    if (!alive.lock()) return;  // the window went while the box was open
    // What an answer opens (a dialog) still counts as this box.
    if (box->on_answer && !stopped_) box->on_answer(yes);
    if (!alive.lock()) return;
    showing_ = false;
    schedule();
}

}  // namespace pellix
