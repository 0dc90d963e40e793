// The grabbers' dialogs, built for real and run through the dialog runner or
// ended by a modal hook.
#include "grabbers/kro_dialogdmxgrabber.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/grid.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "core/kro_framestate.h"
#include "grabbers/kro_dialog_grabber.h"
#include "grabbers/kro_keystone2grabber_dmx.h"
#include "kro_file_dialog_ender.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_asker.h"

namespace {

// Answers the transfer-type question and records message boxes; file
// dialogs are cancelled.
struct test_asker : kro_asker {
    // Becomes the asker on construction and gives the place back to the one before it on
    // destruction. As previous is declared last, the lists exist before the first question can
    // arrive.
    test_asker() : previous(set_asker(this)) {}
    ~test_asker() override { set_asker(previous); }
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &message, const wxString &caption, long style) override
    {
        boxes.push_back(caption + ": " + message);
        styles.push_back(style);
        return wxID_OK;
    }
    wxSize display_size() override { return wxSize(1920, 1080); }
    // Returns whatever the test has put in choice, which stays at -1, an index no entry has, until
    // then.
    int single_choice(const wxString &, const wxString &, const wxArrayString &, const wxSize &) override
    {
        return choice;
    }
    int choice = -1;
    std::vector<wxString> boxes;
    std::vector<long> styles;
    kro_asker *previous;
};

// Gives each test a recording asker for questions and message boxes, and helpers that fill the DMX
// dialog and read its preview grid. Dialogs the grabber opens itself go through
// grabber_dialog_runner, which a test sets and TearDown clears.
class GuiGrabberDialogs : public widget_test {
protected:
    void SetUp() override
    {
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        widget_test::SetUp();
    }
    void TearDown() override
    {
        // The runner lambdas refer to locals of the test body and must not outlive it.
        grabber_dialog_runner = nullptr;
        widget_test::TearDown();
    }
    // Fills the fields from code. wxWidgets sends no change events for this, so a test that wants
    // the new preview calls update_preview() itself.
    static void set(kro_dialogdmxgrabber &d, int x, int y, int start, int type, int before, int after)
    {
        d.size_x->SetValue(x);
        d.size_y->SetValue(y);
        d.start_channel->SetValue(start);
        d.grab_type->SetSelection(type);
        d.channels_before->SetValue(before);
        d.channels_after->SetValue(after);
    }
    // The texts of the cells for channel numbers from .. to (1-based).
    static std::vector<std::string> cells(kro_dialogdmxgrabber &d, int from, int to)
    {
        std::vector<std::string> texts;
        // The grid has 32 channels to a row and the numbers start at 1. Channel 33 is row 32 / 32
        // = 1, column 0, and channel 89 is row 2, column 24.
        for (int n = from; n <= to; ++n)
            texts.push_back(d.preview->GetCellValue((n - 1) / 32, (n - 1) % 32).utf8_string());
        return texts;
    }
    static wxColour background(kro_dialogdmxgrabber &d, int n)
    {
        return d.preview->GetCellBackgroundColour((n - 1) / 32, (n - 1) % 32);
    }
    // A member, so it is installed before SetUp runs and stays until the fixture is destroyed.
    test_asker asker;
};

// Runs the toolkit for a while, so that typed keys arrive.
void settle(int ms = 300)
{
    const wxLongLong until = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < until) {
        // With true, a Yield that is already running makes this call return quietly where it would
        // otherwise be reported as an error.
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
}

// Types text into a field as the operator does: focus, select all, the
// keys, then Tab to the next field.
void type_into(wxWindow *field, const char *text)
{
    wxUIActionSimulator keys;
    field->SetFocus();
    // Simulated keys go to whichever window has the focus, so the focus change has to be processed
    // before the first key.
    settle(150);
    // Selecting everything first makes the typed text replace the old value; otherwise it would be
    // added to it.
    keys.Char('a', wxMOD_CONTROL);
    keys.Text(text);
    keys.Char(WXK_TAB);
    settle();
}

// Builds the expected cell texts of a run of equal pixels, one pattern for each pixel.
std::vector<std::string> repeat(const std::vector<std::string> &pattern, int times)
{
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), pattern.begin(), pattern.end());
    return all;
}

}  // namespace

TEST_F(GuiGrabberDialogs, ThePreviewMarksTheLayoutInOneUniverse)
{
    kro_dialogdmxgrabber d(nullptr, wxID_ANY, "DMX Grabber");
    EXPECT_EQ(d.GetTitle(), "DMX Grabber");
    EXPECT_EQ(cells(d, 1, 3), (std::vector<std::string>{"1", "2", "3"}));

    set(d, 4, 2, 0, kro_dialogdmxgrabber::grab_rgb, 1, 0);
    d.update_preview();
    // 4 x 2 pixels of one leading channel and three colours take 8 * 4 = 32 cells, which is
    // exactly the first row. Cell 33 keeps its number and its plain background.
    EXPECT_EQ(cells(d, 1, 32), repeat({"<", "r", "g", "b"}, 8));
    EXPECT_EQ(cells(d, 33, 33), (std::vector<std::string>{"33"}));
    EXPECT_EQ(background(d, 1), wxColour(0, 150, 0));
    EXPECT_EQ(background(d, 2), wxColour(128, 0, 0));
    EXPECT_EQ(background(d, 33), wxColour(250, 250, 250));

    // 400 channels from index 200: to the end, then on from cell 1.
    set(d, 10, 10, 200, kro_dialogdmxgrabber::grab_rgbw, 0, 0);
    d.update_preview();
    // Index 200 is cell 201, as indices start at 0. Cells 201 to 512 hold 312 channels, and the
    // other 88 fill cells 1 to 88, so 89 is the first to keep its number.
    EXPECT_EQ(cells(d, 200, 204), (std::vector<std::string>{"200", "r", "g", "b", "w"}));
    EXPECT_EQ(cells(d, 85, 89), (std::vector<std::string>{"r", "g", "b", "w", "89"}));
    // The 312 channels up to the end are 78 whole RGBW pixels, so the last cell of the universe is
    // a white one.
    EXPECT_EQ(background(d, 512), wxColour(255, 128, 64));

    set(d, 1, 1, 0, kro_dialogdmxgrabber::grab_rgb_sum, 1, 2);
    d.update_preview();
    // One channel before, one for the sum and two after. Of the two after, only the last is drawn
    // as ">".
    EXPECT_EQ(cells(d, 1, 5), (std::vector<std::string>{"<", "s", "-", ">", "5"}));
    // The layout from index 200 ran past the end of the universe without a warning. What counts is
    // the number of channels, 400 of 512, and not where they start.
    EXPECT_TRUE(asker.boxes.empty());

    // 540 channels: the warning, and only the numbers.
    set(d, 18, 10, 0, kro_dialogdmxgrabber::grab_rgb, 0, 0);
    d.update_preview();
    ASSERT_EQ(asker.boxes.size(), 1u);
    EXPECT_EQ(asker.boxes[0], "Grabber exceeded: Warning: sum greater than one Universe!");
    EXPECT_EQ(cells(d, 1, 2), (std::vector<std::string>{"1", "2"}));
}

TEST_F(GuiGrabberDialogs, FieldsBecomeTheFixtureAndComeBackFromIt)
{
    kro_fixture fixture;
    fixture.Name = "kept";
    kro_dialogdmxgrabber d(nullptr, wxID_ANY, "DMX Grabber");
    d.fixture = &fixture;
    set(d, 2, 1, 30, kro_dialogdmxgrabber::grab_rgb_sum, 1, 2);
    // Only the layout is written. Each of the 2 x 1 pixels becomes a subfixture with its channels
    // in the order before, colour, after, and the name of the fixture is kept.
    d.write_fixture();
    EXPECT_EQ(fixture.Name, "kept");
    EXPECT_EQ(fixture.Matrix_DMX_Start, 30);
    ASSERT_EQ(fixture.subfixtures.size(), 2u);
    for (const kro_subfixture &s : fixture.subfixtures) {
        std::vector<std::string> names;
        std::vector<int> types;
        for (const kro_fixturechannel &c : s.channels) {
            names.push_back(c.Name);
            types.push_back(c.ValueType);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"pre", "rgb_sum", "post", "post"}));
        // Type 5 marks the summed colour; the channels around it have type 0.
        EXPECT_EQ(types, (std::vector<int>{0, 5, 0, 0}));
    }

    kro_dialogdmxgrabber back(nullptr, wxID_ANY, "DMX Grabber");
    back.fixture = &fixture;
    // A second dialog that has seen none of the values must get them all back from the fixture
    // alone.
    back.read_fixture();
    EXPECT_EQ(back.size_x->GetValue(), 2);
    EXPECT_EQ(back.size_y->GetValue(), 1);
    EXPECT_EQ(back.start_channel->GetValue(), 30);
    EXPECT_EQ(back.grab_type->GetSelection(), kro_dialogdmxgrabber::grab_rgb_sum);
    EXPECT_EQ(back.channels_before->GetValue(), 1);
    EXPECT_EQ(back.channels_after->GetValue(), 2);

    // "pre" then four "rgbw" reads as RGBW, one before; a list without any
    // colour as RGB with all its channels before.
    for (auto &c : fixture.subfixtures[0].channels)
        c.ValueType = 0;
    // Leaves just "pre", now with type 0, and the loop adds types 1 to 4 behind it. The layout is
    // read from the types, with the leading zero counted as the one channel before.
    fixture.subfixtures[0].channels.resize(1);
    for (int t = 1; t <= 4; ++t) {
        kro_fixturechannel c;
        c.Name = "rgbw";
        c.ValueType = t;
        fixture.subfixtures[0].channels.push_back(c);
    }
    back.read_fixture();
    EXPECT_EQ(back.grab_type->GetSelection(), kro_dialogdmxgrabber::grab_rgbw);
    EXPECT_EQ(back.channels_before->GetValue(), 1);
    EXPECT_EQ(back.channels_after->GetValue(), 0);
    // Keeps "pre" and two of the added channels, and the loop then sets their types to 0, so
    // nothing marks a colour any more.
    fixture.subfixtures[0].channels.resize(3);
    for (auto &c : fixture.subfixtures[0].channels)
        c.ValueType = 0;
    back.read_fixture();
    EXPECT_EQ(back.grab_type->GetSelection(), kro_dialogdmxgrabber::grab_rgb);
    EXPECT_EQ(back.channels_before->GetValue(), 3);
    EXPECT_EQ(back.channels_after->GetValue(), 0);
}

TEST_F(GuiGrabberDialogs, ControlsByIdAndTheArtnetForm)
{
    kro_dialogdmxgrabber d(nullptr, wxID_ANY, "DMX Grabber");
    const struct {
        int id, top;
    } spins[] = {{6999, 100}, {7001, 100}, {7003, 511}, {7009, 100}, {7013, 100}};
    // The upper limits belong to the fields' meaning: 511 is the last index of a universe of 512
    // channels.
    for (const auto &s : spins) {
        auto *spin = dynamic_cast<wxSpinCtrl *>(d.FindWindow(s.id));
        ASSERT_NE(spin, nullptr) << s.id;
        EXPECT_EQ(spin->GetMin(), 0);
        EXPECT_EQ(spin->GetMax(), s.top) << s.id;
    }
    auto *type = dynamic_cast<wxChoice *>(d.FindWindow(7011));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetString(type->GetSelection()), "RGB");
    EXPECT_NE(dynamic_cast<wxButton *>(d.FindWindow(7005)), nullptr);
    EXPECT_NE(dynamic_cast<wxButton *>(d.FindWindow(7007)), nullptr);
    EXPECT_EQ(d.GetSize(), wxSize(1034, 680));

    // In this form the start field counts universes up to 254 and is the only one left enabled.
    // The layout fields, both buttons and the preview are switched off.
    d.set_artnet_mode();
    EXPECT_TRUE(d.artnet_mode);
    EXPECT_EQ(d.start_channel->GetMax(), 254);
    EXPECT_EQ(d.start_caption->GetLabel(), "DMX Start Universe");
    EXPECT_TRUE(d.start_channel->IsEnabled());
    for (int id : {6999, 7001, 7005, 7007, 7009, 7011, 7013})
        EXPECT_FALSE(d.FindWindow(id)->IsEnabled()) << id;
    EXPECT_FALSE(d.preview->IsEnabled());
}

TEST_F(GuiGrabberDialogs, LoadFixtureOpensTheFixtureFileDialog)
{
    set_asker(nullptr);  // the program's own dialogs
    kro_fixture fixture;
    fixture.Name = "kept";
    kro_dialogdmxgrabber d(nullptr, wxID_ANY, "DMX Grabber");
    d.fixture = &fixture;
    // Must exist before the click, because ProcessEvent does not return until the file dialog has
    // been ended.
    file_dialog_ender ender(wxID_CANCEL);
    wxCommandEvent click(wxEVT_BUTTON, kro_dialogdmxgrabber::id_load_fixture);
    d.GetEventHandler()->ProcessEvent(click);
    ASSERT_EQ(ender.wildcards.size(), 1u);
    EXPECT_EQ(ender.wildcards[0].utf8_string(), "*.kro_dmx_fixture");
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves the rest open.
    EXPECT_EQ(ender.messages[0].utf8_string().rfind("Please Select a Fixture File", 0), 0u);
    EXPECT_EQ(fixture.Name, "kept");
    set_asker(&asker);
}

TEST_F(GuiGrabberDialogs, GrabSizeDialogOffersTheRenderSizeAndZeroMeansNone)
{
    render_width = 640;
    render_height = 360;
    kro_keystone2grabber_dmx g;
    g.dmx_sendtype = kro_keystone2grabber_dmx::send_artnet;
    // One answer for each opening, picked by runs. The first has a height of 0, the second is a
    // full size.
    std::vector<std::pair<int, int>> answers{{12, 0}, {30, 4}};
    int runs = 0;
    grabber_dialog_runner = [&](wxDialog &dialog) {
        auto *d = dynamic_cast<kro_dialog_grabber *>(&dialog);
        EXPECT_NE(d, nullptr);
        if (!d)
            return int(wxID_CANCEL);
        EXPECT_EQ(d->GetTitle(), "Dialog Grabsize");
        // The render size set above is the upper limit of both fields, so a grab cannot be chosen
        // larger than the picture.
        EXPECT_EQ(d->width_field->GetMax(), 640);
        EXPECT_EQ(d->height_field->GetMax(), 360);
        EXPECT_EQ(d->width_field->GetName(), "wxSpinCtrl");
        d->width_field->SetValue(answers[std::size_t(runs)].first);
        d->height_field->SetValue(answers[std::size_t(runs)].second);
        ++runs;
        return int(wxID_OK);
    };
    g.grab_size_dialog();
    int w = -1, h = -1;
    g.grab_size(w, h);
    // A zero in one field drops the other as well: 12 by 0 is stored as 0 by 0.
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    g.grab_size_dialog();
    g.grab_size(w, h);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 4);
}

TEST_F(GuiGrabberDialogs, ArtnetIsChosenThenTheGrabSize)
{
    render_width = 640;
    render_height = 360;
    kro_keystone2grabber_dmx g;
    std::vector<std::string> shown;
    grabber_dialog_runner = [&](wxDialog &dialog) {
        shown.push_back(dialog.GetTitle().utf8_string());
        auto *d = dynamic_cast<kro_dialog_grabber *>(&dialog);
        if (!d)
            return int(wxID_CANCEL);
        d->width_field->SetValue(5);
        d->height_field->SetValue(3);
        return int(wxID_OK);
    };
    // The asker answers the transfer question with entry 1. That becomes the send type, and the
    // grab size dialog follows within the same call.
    asker.choice = 1;
    g.choose_transfer_type();
    EXPECT_EQ(g.dmx_sendtype, 1);
    EXPECT_EQ(g.dmx_start_value, 1);
    // The list holds the title of every dialog run, so this also shows that the fixture dialog did
    // not appear.
    EXPECT_EQ(shown, (std::vector<std::string>{"Dialog Grabsize"}));
    int w = 0, h = 0;
    g.grab_size(w, h);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    // The colour matrix takes its size along with the grab, since it keeps values for each pixel.
    EXPECT_EQ(g.colormatrix.width, 5);
}

TEST_F(GuiGrabberDialogs, DefineFixtureSizesTheGrabOnOkOnly)
{
    kro_keystone2grabber_dmx g;
    g.dmx_start_value = 12;
    // Captured by reference, so a later assignment changes what the installed runner returns.
    int answer = wxID_CANCEL;
    grabber_dialog_runner = [&](wxDialog &dialog) {
        auto *d = dynamic_cast<kro_dialogdmxgrabber *>(&dialog);
        EXPECT_NE(d, nullptr);
        if (!d)
            return int(wxID_CANCEL);
        // The dialog starts from the grabber's own start value and works on the grabber's own
        // fixture, not on a copy.
        EXPECT_EQ(d->start_channel->GetValue(), 12);
        EXPECT_EQ(d->fixture, &g.fixture);
        set(*d, 4, 3, 20, kro_dialogdmxgrabber::grab_rgb, 0, 1);
        return answer;
    };
    g.define_fixture();
    int w = 0, h = 0;
    g.grab_size(w, h);
    EXPECT_EQ(w, 1);
    // The fields said 20 and 4 x 3, but after Cancel neither the start value, the size nor the
    // fixture may have moved.
    EXPECT_EQ(g.dmx_start_value, 12);
    EXPECT_TRUE(g.fixture.subfixtures.empty());

    // A layout no fixture file could hold is refused and changes nothing.
    answer = wxID_OK;
    capture_log log;
    grabber_dialog_runner = [&](wxDialog &dialog) {
        auto *d = dynamic_cast<kro_dialogdmxgrabber *>(&dialog);
        if (!d)
            return int(wxID_CANCEL);
        set(*d, 100, 100, 20, kro_dialogdmxgrabber::grab_rgb, 100, 0);
        return answer;
    };
    g.define_fixture();
    g.grab_size(w, h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(g.dmx_start_value, 12);
    EXPECT_TRUE(g.fixture.subfixtures.empty());
    // 100 x 100 pixels with 100 channels before three colours need 10000 * 103 = 1030000 channels.
    // The check comes before any writing, so the old size, start and empty fixture all remain.
    EXPECT_TRUE(log.contains("the layout needs 1030000 channels, more than the 65536 a fixture holds"));

    grabber_dialog_runner = [&](wxDialog &dialog) {
        auto *d = dynamic_cast<kro_dialogdmxgrabber *>(&dialog);
        if (!d)
            return int(wxID_CANCEL);
        set(*d, 4, 3, 20, kro_dialogdmxgrabber::grab_rgb, 0, 1);
        return answer;
    };
    g.define_fixture();
    g.grab_size(w, h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(g.dmx_start_value, 20);
    // 4 x 3 pixels give 12 subfixtures, each with three colours and one channel after, so 4
    // channels.
    EXPECT_EQ(g.fixture.subfixtures.size(), 12u);
    EXPECT_EQ(g.fixture.subfixtures[0].channels.size(), 4u);
}

TEST_F(GuiGrabberDialogs, TypedFieldsConfirmedByTabDrawThePreviewWarnAndAreWritten)
{
    kro_keystone2grabber_dmx g;
    capture_log log;
    std::vector<std::vector<std::string>> previews;
    std::size_t boxes_at_ok = 0;
    grabber_dialog_runner = [&](wxDialog &dialog) {
        auto *d = dynamic_cast<kro_dialogdmxgrabber *>(&dialog);
        if (!d)
            return int(wxID_CANCEL);
        // The runner takes the place of the modal loop, so the dialog has to be shown here; a
        // hidden field could not take the focus for typing.
        d->Show();
        settle();
        type_into(d->size_x, "4");
        type_into(d->size_y, "2");
        type_into(d->channels_before, "1");
        previews.push_back(cells(*d, 1, 33));
        // 18 x 10 RGB pixels: 540 channels, past one universe.
        type_into(d->channels_before, "0");
        // With no channel before, 18 x 2 pixels need 108 channels, which still fits. Only the 10
        // typed next brings it to 540, so the whole sequence gives a single warning.
        type_into(d->size_x, "18");
        type_into(d->size_y, "10");
        previews.push_back(cells(*d, 1, 2));
        // Counted while the dialog is still open. It is compared after define_fixture has
        // returned.
        boxes_at_ok = asker.boxes.size();
        d->Hide();
        return int(wxID_OK);
    };
    g.define_fixture();
    ASSERT_EQ(previews.size(), 2u);
    std::vector<std::string> marked = repeat({"<", "r", "g", "b"}, 8);
    marked.push_back("33");
    EXPECT_EQ(previews[0], marked);
    // With the layout too large no marks are drawn, and the cells of the earlier layout show their
    // numbers again.
    EXPECT_EQ(previews[1], (std::vector<std::string>{"1", "2"}));
    ASSERT_EQ(boxes_at_ok, 1u) << "one box for the layout, typed and then confirmed";
    EXPECT_EQ(asker.boxes.back(), "Grabber exceeded: Warning: sum greater than one Universe!");
    EXPECT_EQ(asker.styles.back(), long(wxOK | wxICON_ERROR));

    // The layout is written as laid out; the device drops what lies past
    // channel 511, and says so once.
    int w = 0, h = 0;
    g.grab_size(w, h);
    EXPECT_EQ(w, 18);
    EXPECT_EQ(h, 10);
    // The warning does not stop OK: all 18 * 10 = 180 pixels are in the fixture, with three
    // channels each.
    EXPECT_EQ(g.fixture.subfixtures.size(), 180u);
    EXPECT_EQ(g.fixture.subfixtures[0].channels.size(), 3u);
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    // Four bytes for each of the 180 pixels. The value is the same throughout, as only the report
    // matters here.
    const std::vector<uint8_t> rgba(180 * 4, 200);
    // Several frames, because a message repeated for each one would show up only from the second
    // on.
    for (int frame = 0; frame < 3; ++frame)
        g.fixture.send_pixels(rgba.data(), rgba.size(), 0);
    // The capture is a local, so the former sink has to be back before it goes out of scope.
    kro_set_log_sink(previous);
    std::size_t past = 0;
    // The message may be in either list, so both are searched. The 540 channels have indices 0 to
    // 539, which leaves 512 to 539 beyond the universe.
    for (const auto *records : {&errors.errors, &errors.logged})
        for (const std::string &e : *records)
            past += e.find("index 512 to 539 are not sent") != std::string::npos;
    EXPECT_EQ(past, 1u);
}
