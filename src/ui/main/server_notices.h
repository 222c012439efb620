// The boxes that lines from the server raise ("Message Failed", "Add
// Contact Failed", the invitation boxes, Server Information, ...), without
// the window. A server can send thousands of such lines in a burst; the
// window shows one box at a time and the rest wait here, merged by kind, in
// a queue of bounded size. GUI thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pellix {

enum class NoticeStyle { Error, Information, Question, Warning };

// How notices of one kind that wait together become one box.
enum class NoticeMerge {
    List,    // one box: "{count} {plural_lead}: text; text; …"
    Latest,  // the newest replaces the one waiting
    PerKey,  // one box per distinct key (a question about one user is asked once)
};

struct ServerNotice {
    std::string kind;  // notices of one kind merge; different kinds never do
    std::string title;
    std::string text;
    NoticeStyle style = NoticeStyle::Error;
    NoticeMerge merge = NoticeMerge::List;
    // List: what a merged box says before its texts, e.g. "messages could not
    // be delivered" gives "3 messages could not be delivered: …".
    std::string plural_lead;
    std::string key;  // PerKey
    // Question: the answer (true for Yes). Latest: may show a box of its own
    // instead of a message box (called with no answer).
    std::function<void(bool)> on_answer;
    std::function<void()> show;
};

// One box to show: the merged form of every notice of its kind that waited.
struct NoticeBox {
    std::string kind;
    std::string title;
    std::string text;
    NoticeStyle style = NoticeStyle::Error;
    std::size_t count = 1;
    std::function<void(bool)> on_answer;
    std::function<void()> show;
};

// Longest text of one notice in a box, and how many texts a merged box lists.
inline constexpr std::size_t kNoticeTextLimit = 600;
inline constexpr std::size_t kNoticeTextsListed = 5;
// Boxes waiting at most; further notices of new kinds or keys are dropped.
inline constexpr std::size_t kNoticesWaitingLimit = 32;

class ServerNoticeQueue {
public:
    // Queues a notice, merging it into a waiting box of its kind. False when
    // it was dropped because the queue is full.
    bool push(ServerNotice notice);
    // The next box to show, or nothing.
    std::optional<NoticeBox> pop();
    std::size_t waiting() const { return waiting_.size(); }
    std::size_t dropped() const { return dropped_; }
    void clear() { waiting_.clear(); }

private:
    struct Waiting {
        ServerNotice first;
        std::size_t count = 1;
        std::vector<std::string> texts;  // distinct, at most kNoticeTextsListed
        bool more_texts = false;
    };
    std::deque<Waiting> waiting_;
    std::size_t dropped_ = 0;
};

// A text from the server as a box shows it: at most `limit` characters, cut
// at a character boundary with "…".
std::string bounded_notice_text(const std::string& text, std::size_t limit = kNoticeTextLimit);

}  // namespace pellix
