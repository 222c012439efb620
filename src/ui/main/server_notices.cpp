/*
 * Collects notices in order of arrival and folds those of one kind together, so that a burst ends
 * in few boxes. push bounds the text, looks for a waiting entry that can take the notice and
 * appends a new one otherwise; pop removes the oldest entry and composes its text. A popped entry
 * no longer merges, so the next notice of its kind starts a new box.
 */
#include "ui/main/server_notices.h"

#include "protocol/utf8.h"

#include <algorithm>

namespace pellix {

std::string bounded_notice_text(const std::string& text, std::size_t limit) {
    return shown_wire_text(text, limit);
}

bool ServerNoticeQueue::push(ServerNotice notice) {
    notice.text = bounded_notice_text(notice.text);
    for (Waiting& w : waiting_) {
        if (w.first.kind != notice.kind) continue;
        switch (notice.merge) {
            case NoticeMerge::Latest:
                // The entry keeps its place in the queue; its callbacks are replaced along with
                // the text.
                w.first = std::move(notice);
                w.texts = {w.first.text};
                return true;
            case NoticeMerge::PerKey:
                if (w.first.key == notice.key) return true;  // already asked
                // Continues the loop, not the switch: a later entry of this kind may hold the key.
                continue;
            case NoticeMerge::List:
                // Repeats count but are listed once: texts a, a, b give a count of 3 and "a; b".
                ++w.count;
                if (std::find(w.texts.begin(), w.texts.end(), notice.text) == w.texts.end()) {
                    if (w.texts.size() < kNoticeTextsListed)
                        w.texts.push_back(std::move(notice.text));
                    else
                        w.more_texts = true;
                }
                return true;
        }
    }
    // Checked after merging, so a full queue still takes notices that fit a waiting entry.
    if (waiting_.size() >= kNoticesWaitingLimit) {
        ++dropped_;
        return false;
    }
    Waiting w;
    w.texts.push_back(notice.text);
    w.first = std::move(notice);
    waiting_.push_back(std::move(w));
    return true;
}

std::optional<NoticeBox> ServerNoticeQueue::pop() {
    if (waiting_.empty()) return std::nullopt;
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    NoticeBox box;
    box.kind = w.first.kind;
    box.title = w.first.title;
    box.style = w.first.style;
    box.count = w.count;
    box.on_answer = std::move(w.first.on_answer);
    box.show = std::move(w.first.show);
    if (w.count == 1) {
        box.text = w.first.text;
    } else {
        box.text = std::to_string(w.count) + " " + w.first.plural_lead + ": ";
        for (std::size_t i = 0; i < w.texts.size(); ++i) box.text += (i ? "; " : "") + w.texts[i];
        if (w.more_texts) box.text += "; \xE2\x80\xA6";
    }
    return box;
}

}  // namespace pellix
