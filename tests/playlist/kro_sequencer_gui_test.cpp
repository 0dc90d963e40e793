// The custom receiver question is the toolkit's text-entry dialog: its
// title, offered text, and what OK and Cancel leave in the receiver list.
#include <wx/modalhook.h>
#include <wx/textdlg.h>

#include <gtest/gtest.h>

#include "kro_sequencer_fixture.h"

namespace {

// Answers each text-entry dialog with the next answer (text and button),
// noting its title and the text it offered.
struct receiver_typist : wxModalDialogHook {
    std::vector<std::pair<wxString, int>> answers;
    std::vector<wxString> titles, offered;
    int Enter(wxDialog *dialog) override
    {
        titles.push_back(dialog->GetTitle());
        const size_t n = titles.size() - 1;
        const auto answer = n < answers.size() ? answers[n] : std::make_pair(wxString(), int(wxID_CANCEL));
        if (auto *prompt = dynamic_cast<wxTextEntryDialog *>(dialog)) {
            offered.push_back(prompt->GetValue());
            prompt->SetValue(answer.first);
        }
        return answer.second;
    }
    void Exit(wxDialog *) override {}
};

class GuiSequencer : public sequencer_test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        sequencer_test::SetUp();
        hook.Register();
    }
    void TearDown() override
    {
        hook.Unregister();
        sequencer_test::TearDown();
    }
    receiver_typist hook;
};

}  // namespace

TEST_F(GuiSequencer, TheEnterNewReceiverDialogAddsWhatOkAnswers)
{
    kro_sequence &s = *add_container(timeline()).sequences[0];
    const size_t before = kro_sequence::receiver_entries.GetCount();
    hook.answers = {{"Clip 2 - Position", wxID_OK}, {"Layer 9 - Opacity", wxID_CANCEL}};
    const int custom = kro_sequence::receiver_entries.Index("Custom ...") + 1;
    s.receiver_choice.set_value(float(custom));
    ASSERT_EQ(hook.titles.size(), 1u);
    EXPECT_EQ(hook.titles[0], "Enter new receiver");
    EXPECT_EQ(hook.offered[0], "Layer 3 - ScaleXY ");
    ASSERT_EQ(kro_sequence::receiver_entries.GetCount(), before + 1);
    EXPECT_EQ(s.receiver_choice.get_selection_text(), "Clip 2 - Position");
    s.set_position(0.125);
    EXPECT_GE(received("clip/position"), 0);

    s.receiver_choice.set_value(float(custom));
    EXPECT_EQ(hook.titles.size(), 2u);
    EXPECT_EQ(kro_sequence::receiver_entries.GetCount(), before + 1);
    EXPECT_EQ(s.receiver_choice.get_selection_text(), "Clip 2 - Position");
}
