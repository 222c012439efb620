/*
 * Follows a message from the text box to the line that is sent. The model trims the text and plans
 * a step: do nothing, send, or first ask to add the contact. In the last case the caller hands the
 * text back to be held, and contact_added() releases it once and makes later plans send directly.
 */
#include "ui/chat/chat_send_model.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

using Step = ChatSendModel::Step;

TEST(ChatSend, WhatSendDoesWithTheText) {
    struct Case {
        const char* name;
        bool is_contact;
        const char* box;
        Step step;
        const char* text;
    } cases[] = {
        {"contact", true, "  hello there \n", Step::Send, "hello there"},
        {"line breaks inside stay", true, "one\ntwo", Step::Send, "one\ntwo"},
        {"only spaces and line breaks", true, " \n\t \r\n", Step::Nothing, ""},
        {"empty", false, "", Step::Nothing, ""},
        {"not a contact", false, " hi ", Step::AskAddContact, "hi"},
    };
    // Trimming touches the two ends only, so line breaks inside the text survive. Blank text gives
    // Nothing before the contact question is considered, as the empty case for a non-contact
    // shows.
    for (const auto& c : cases) {
        ChatSendModel model("bob", "me", c.is_contact);
        auto plan = model.plan(c.box);
        EXPECT_EQ(plan.step, c.step) << c.name;
        EXPECT_EQ(plan.text, c.text) << c.name;
    }
    EXPECT_EQ(add_contact_first_question("bob"),
              "bob is not in your contacts.\n\nAdd this user to contacts before sending?");
}

TEST(ChatSend, HeldMessageIsSentOnceAfterTheContactIsAdded) {
    ChatSendModel model("bob", "me", false);
    EXPECT_EQ(model.contact_added(), std::nullopt) << "nothing held: nothing to send";

    ChatSendModel stranger("carol", "me", false);
    auto plan = stranger.plan("hi carol");
    ASSERT_EQ(plan.step, Step::AskAddContact);
    // Holding the text does not make carol a contact, so planning again before the answer still
    // asks.
    stranger.hold_until_added(plan.text);
    EXPECT_EQ(stranger.plan("hi carol").step, Step::AskAddContact) << "still not a contact while adding";

    EXPECT_EQ(stranger.contact_added(), "hi carol");
    EXPECT_EQ(stranger.plan("hi carol").step, Step::Send);
    EXPECT_EQ(stranger.contact_added(), std::nullopt) << "a second answer sends nothing again";
}

TEST(ChatSend, MessageLine) {
    ChatSendModel model("bob", "me", true);
    // Comparing the dumped text also fixes the order of the keys, which comparing single values
    // would not.
    EXPECT_EQ(model.message("hi", "2026-03-01T15:04:05").dump(),
              R"({"action":"msg","to":"bob","from":"me","msg":"hi","time":"2026-03-01T15:04:05"})");
}

}  // namespace
}  // namespace pellix
