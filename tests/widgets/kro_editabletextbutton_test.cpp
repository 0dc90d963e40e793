/*
 * Sends mouse events to a text button whose question for a new label is answered by a scripted
 * asker, then checks the label and the commands that reach the target. The fixture installs that
 * asker before the test and puts the previous one back afterwards. The queue of answers decides
 * whether a question is confirmed or cancelled, and the list of questions shows how often it was
 * put and in what words.
 */
#include "widgets/kro_editabletextbutton.h"

#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "kro_widget_fixture.h"
#include "widgets/kro_asker.h"

namespace {

class text_asker : public kro_asker {
public:
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &, long) override { return wxID_NO; }
    wxSize display_size() override { return wxSize(1920, 1080); }
    bool text_entry(const wxString &message, const wxString &caption, const wxString &initial,
                    wxString &answer) override
    {
        asked.push_back({message, caption, initial});
        // An empty queue plays the cancel: the question is recorded, but answer stays untouched.
        if (answers.empty())
            return false;
        answer = answers.front();
        answers.pop_front();
        return true;
    }
    std::deque<wxString> answers;
    std::vector<std::vector<wxString>> asked;
};

class EditableTextButton : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        previous = set_asker(&asker);
    }
    void TearDown() override
    {
        set_asker(previous);
        widget_test::TearDown();
    }
    text_asker asker;
    kro_asker *previous = nullptr;
};

TEST_F(EditableTextButton, ADoubleClickEditsTheLabelAndTellsTheTarget)
{
    probe_widget owner;
    kro_editabletextbutton button("cue one");
    button.set_command_target(kro_wptr<kro_widget>(&owner), 4);
    for (int code : {mouse_press, mouse_release}) {
        t_widget_mouse_event e = event_of(code);
        button.handle_mouse(e);
    }
    EXPECT_TRUE(asker.asked.empty());
    owner.commands.clear();

    t_widget_mouse_event twice = event_of(mouse_double_click);
    button.handle_mouse(twice);  // cancelled
    EXPECT_EQ(button.get_text(), "cue one");
    for (const auto &c : owner.commands)
        EXPECT_NE(c[3], 9.0f);  // only the button's own mouse command
    ASSERT_EQ(asker.asked.size(), 1u);
    EXPECT_EQ(asker.asked[0][0], "Please enter text");
    EXPECT_EQ(asker.asked[0][1], "Change Text");
    EXPECT_EQ(asker.asked[0][2], "cue one");

    // A queued empty string is a confirmed answer, unlike the empty queue before it, so the label
    // becomes empty and the target gets 4, the number given to set_command_target, with 9 last.
    asker.answers = {""};
    button.handle_mouse(twice);
    EXPECT_EQ(button.get_text(), "");
    ASSERT_FALSE(owner.commands.empty());
    EXPECT_EQ(owner.commands.back(), (std::array<float, 4>{4, 0, 0, 9}));
}

}  // namespace
