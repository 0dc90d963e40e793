// The file-name button: its file selector, and the question to clear the
// entry when the selector is cancelled.
#include "widgets/kro_filenamebutton.h"

#include <array>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "kro_file_dialog_ender.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_asker.h"

namespace {

// Answers the question box and keeps what it asked.
struct answering_box {
    // Keeps the hook in place before it and installs its own until the destructor puts the old one
    // back. The lambda holds this, so the box must stay where it was built for as long as its hook
    // is installed.
    explicit answering_box(int answer)
    {
        saved = message_box_hook;
        message_box_hook = [this, answer](const wxString &message, const wxString &caption, long style) {
            // Joined with a bar, so that one string comparison checks both message and caption.
            asked.push_back(message + "|" + caption);
            styles.push_back(style);
            return answer;
        };
    }
    ~answering_box() { message_box_hook = saved; }
    std::function<int(const wxString &, const wxString &, long)> saved;
    std::vector<wxString> asked;
    std::vector<long> styles;
};

// The commands that told of an edited label (origin 9).
int edits(const probe_widget &target)
{
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto &c : target.commands)
        n += c[3] == 9.0f;
    return n;
}

class GuiFileNameButton : public widget_test {
protected:
    void SetUp() override
    {
        // A failed assertion leaves SetUp at once, and the test body is then not run.
        ASSERT_TRUE(start_toolkit()) << "no display";
        widget_test::SetUp();
    }
};

}  // namespace

TEST_F(GuiFileNameButton, CancelledSelectorOffersToClearTheEntry)
{
    kro_filenamebutton button("Keystone files (*.krokeystone2)|*.krokeystone2");
    // The message is a fixed text, ending in two blanks, followed by the whole wildcard.
    EXPECT_EQ(button.message, "Choose a file of type  Keystone files (*.krokeystone2)|*.krokeystone2");
    probe_widget target;
    button.set_command_target(kro_wptr<kro_widget>(&target), 17);
    button.set_text("/shows/hall.krokeystone2");

    {
        file_dialog_ender ender(wxID_CANCEL);
        answering_box box(wxID_NO);
        t_widget_mouse_event release = event_of(mouse_release);
        button.handle_mouse(release);
        ASSERT_EQ(ender.wildcards.size(), 1u);
        EXPECT_EQ(ender.wildcards[0], "Keystone files (*.krokeystone2)|*.krokeystone2");
        EXPECT_EQ(ender.messages[0], button.message);
        EXPECT_EQ(box.asked, std::vector<wxString>{"Clear entry?|Clear entry?"});
        // No is the preselected button, so a hasty Enter keeps the entry.
        EXPECT_EQ(box.styles[0], long(wxYES_NO | wxNO_DEFAULT));
    }
    EXPECT_EQ(button.get_text(), "/shows/hall.krokeystone2");  // No: nothing changes
    EXPECT_EQ(edits(target), 0);  // the button's own release command comes with origin 1

    {
        file_dialog_ender ender(wxID_CANCEL);
        answering_box box(wxID_YES);
        t_widget_mouse_event release = event_of(mouse_release);
        button.handle_mouse(release);
        EXPECT_EQ(ender.wildcards.size(), 1u);
    }
    EXPECT_EQ(button.get_text(), "");
    // Only the confirmed clearing counts as an edit. Its command carries 17, the number given to
    // set_command_target, and 9 in the last field.
    EXPECT_EQ(edits(target), 1);
    EXPECT_EQ(target.commands.back(), (std::array<float, 4>{17, 0, 0, 9}));

    // A press alone opens nothing.
    answering_box box(wxID_YES);
    // No dialog ender is set up here, and the box would record any question the press led to.
    t_widget_mouse_event press = event_of(mouse_press);
    button.handle_mouse(press);
    EXPECT_TRUE(box.asked.empty());
}
