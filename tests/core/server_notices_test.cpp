// Boxes raised by server lines wait in a bounded queue and merge by kind.
#include "protocol/utf8.h"
#include "ui/main/server_notices.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

// Sets no merge mode, so these notices use the default one, which joins a kind into a single box
// and puts the count and plural_lead in front of the texts.
ServerNotice failed(const std::string& reason) {
    ServerNotice n;
    n.kind = "msg_failed";
    n.title = "Message Failed";
    n.text = reason;
    n.plural_lead = "messages could not be delivered";
    return n;
}

// Merges per key, with the user as key: a second offer for the same user folds into the first,
// while another user gets a box of their own.
ServerNotice offer(const std::string& user) {
    ServerNotice n;
    n.kind = "invite_offer";
    n.title = "Invite User";
    n.text = "Invite " + user + "?";
    n.style = NoticeStyle::Question;
    n.merge = NoticeMerge::PerKey;
    n.key = user;
    return n;
}

TEST(ServerNoticeQueue, NoticesOfOneKindMergeIntoOneBoxListingDistinctTexts) {
    ServerNoticeQueue q;
    q.push(failed("bob is offline"));
    q.push(offer("carol"));
    q.push(failed("dave is offline"));
    q.push(failed("bob is offline"));
    q.push(offer("carol"));  // asked once
    q.push(offer("erin"));
    // Five pushes leave three boxes: one for the failures, one for carol and one for erin. The
    // failures keep the place of the first one, so they come out first.
    EXPECT_EQ(q.waiting(), 3u);

    auto first = q.pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count, 3u);
    EXPECT_EQ(first->title, "Message Failed");
    // The count covers all three failures, but bob's repeated text is listed once.
    EXPECT_EQ(first->text, "3 messages could not be delivered: bob is offline; dave is offline");
    auto second = q.pop();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, "Invite carol?");
    EXPECT_EQ(second->style, NoticeStyle::Question);
    EXPECT_EQ(q.pop()->text, "Invite erin?");
    EXPECT_FALSE(q.pop());

    // A single notice is shown as it came.
    q.push(failed("bob is offline"));
    EXPECT_EQ(q.pop()->text, "bob is offline");
}

TEST(ServerNoticeQueue, AFloodStaysBounded) {
    ServerNoticeQueue q;
    for (int i = 0; i < 3000; ++i) q.push(failed("reason " + std::to_string(i)));
    for (int i = 0; i < 1000; ++i) q.push(offer("user" + std::to_string(i)));
    EXPECT_EQ(q.waiting(), kNoticesWaitingLimit);
    // The failures share one place, so limit - 1 offers still fit and the rest of the 1000 are
    // dropped.
    EXPECT_EQ(q.dropped(), 1000u - (kNoticesWaitingLimit - 1));
    EXPECT_FALSE(q.push(offer("one more")));  // the asker answers for itself
    // A full queue still accepts a notice that merges into a waiting box, since it takes no new
    // place. It raises the count to 3001 below, but its text is not among the five listed.
    EXPECT_TRUE(q.push(failed("merged still")));
    auto box = q.pop();
    EXPECT_EQ(box->count, 3001u);
    EXPECT_EQ(box->text,
              "3001 messages could not be delivered: reason 0; reason 1; reason 2; reason 3; reason 4; \xE2\x80\xA6");
}

TEST(ServerNoticeQueue, LatestReplacesTheWaitingBoxOfItsKind) {
    ServerNoticeQueue q;
    int shown = 0;
    for (int i = 1; i <= 3; ++i) {
        ServerNotice n;
        n.kind = "server_info";
        n.merge = NoticeMerge::Latest;
        n.text = "answer " + std::to_string(i);
        // Captures i by value, so each callback remembers its own number. After three pushes the
        // surviving box must carry the third callback as well as the third text.
        n.show = [&shown, i] { shown = i; };
        q.push(std::move(n));
    }
    auto box = q.pop();
    ASSERT_TRUE(box);
    EXPECT_FALSE(q.pop());
    box->show();
    EXPECT_EQ(shown, 3);
}

TEST(ServerNoticeQueue, LongAndDamagedTextsAreBoundedForTheBox) {
    ServerNoticeQueue q;
    q.push(failed(std::string(10 * 1024 * 1024, 'x')));
    auto box = q.pop();
    EXPECT_EQ(box->text, std::string(kNoticeTextLimit, 'x') + "\xE2\x80\xA6");
    // The byte FF can never occur in UTF-8 and becomes the replacement character U+FFFD.
    EXPECT_EQ(bounded_notice_text("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

TEST(ShownText, ControlCharactersAreVisibleAndLongTextsCutAtACharacter) {
    // The limit counts characters, not bytes: the last input has three characters in nine bytes
    // before the z, and all nine survive a limit of 3. The ellipsis comes on top of the limit.
    // Control characters turn into their visible Unicode symbols, except tab and newline, which
    // stay as they are.
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {std::string("a\0b", 3), 10, "a\xE2\x90\x80" "b"},
        {"tab\tnew\nline", 20, "tab\tnew\nline"},
        {"bell\x07 del\x7F esc\x1B", 20, "bell\xE2\x90\x87 del\xE2\x90\xA1 esc\xE2\x90\x9B"},
        {"abcdef", 3, "abc\xE2\x80\xA6"},
        {"abc", 3, "abc"},
        // Two-, three- and four-byte characters are never split.
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_text(c.in, c.max), c.out) << c.in;
        EXPECT_TRUE(is_valid_utf8(shown_text(c.in, c.max)));
    }
}

}  // namespace
}  // namespace pellix
