// "Midi,Keyboard,DMX" built for real: its pages and fixed lists, every
// setting of pages 2 to 6 read, shown and stored back, the host texts, values
// a control cannot show, and the MIDI port list.
#include "io/kro_IOdialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "audio/kro_audiomanager.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomidi.h"
#include "kro_io_fixture.h"
#include "kro_test_jack.h"
#include "kro_test_support.h"
#include "kro_showchanged_counter.h"
#include "widgets/kro_asker.h"

namespace {

// Each setting of pages 2 to 6: its control, its key and the default shown
// for a missing key.
struct t_row {
    // The name FindWindow looks up, so it must match the name the dialog gives the control. A
    // wrong one gives a null pointer, which stops the round-trip test at its ASSERT_NE.
    const char *control;
    const char *section, *key;
    // One text serves two comparisons, the value on the control and the attribute in the store, so
    // it has to be spelled as the store writes it: "1" or "0" for a check box, "7000" for a port.
    // An empty default still expects the key to be written, since an absent key reads as
    // "(missing)".
    const char *def;
};
const t_row rows[] = {
    {"timesync_check", "/osc/broadcast/", "timesync", "0"},
    {"timesync_host_combo", "/osc/broadcast/", "address", "10.0.0.2"},
    {"forward_events_check", "/osc/broadcast/", "distribute_io_events", "0"},
    {"osc_receive_check", "/osc/", "receive", "0"},
    {"osc_log_check", "/osc/", "dump_received", "0"},
    {"osc_ignore_clear_check", "/osc/", "ignore_old_TN", "0"},
    {"osc_receive_port_spin", "/osc/receiving/", "port", "7000"},
    {"osc_send_check", "/osc/", "send", "0"},
    {"osc_send_host_combo", "/osc/sending/", "address", "10.0.0.2"},
    {"osc_send_port_spin", "/osc/sending/", "port", "7001"},
    {"reply_check", "/osc/", "sendingreply", "0"},
    {"reply_host_combo", "/osc/sendingreply/", "address", "10.0.0.2"},
    {"reply_port_spin", "/osc/sendingreply/", "port", "7003"},
    {"rs232_connect_check", "/osc/rs232/", "receive_osc_rs232", "0"},
    {"rs232_port_spin", "/osc/rs232/", "comport_number", "1"},
    {"rs232_translate_check", "/osc/rs232/", "translate_int", "0"},
    {"enttec_check", "/io/dmx/", "connectonstart", "0"},
    {"de_check", "/io/dmx/", "preferDEDMX", "0"},
    {"showjockey_check", "/io/dmx/", "preferSHOWJOCKEY", "0"},
    {"butler_check", "/io/dmx/ecue/", "startRENDER2BUTLER", "0"},
    {"patchelor_text", "/io/dmx/ecue/", "patchelorfile", ""},
    {"artnet_interface_text", "/io/dmx/artnet/", "networkinterface", "2.0.0.2"},
    {"artnet_shortname_text", "/io/dmx/artnet/", "shortname", "Kroventis1"},
    {"artnet_longname_text", "/io/dmx/artnet/", "longname",
     "Kroventis Mediaserver Number One ( The one behind the stage at the left side )"},
    {"artnet_port_spin", "/io/dmx/artnet/", "port", "0"},
    {"artnet_subnet_spin", "/io/dmx/artnet/", "subnet", "0"},
    {"artnet_open_check", "/io/dmx/artnet/", "open_artnet", "0"},
    {"citp_open_check", "/io/dmx/artnet/", "open_citp", "0"},
    {"citp_library_text", "/io/dmx/artnet/", "citp_base_lib_path", ""},
    {"citp_name_text", "/io/dmx/artnet/", "citp_name", "Kroventis Mediaserver"},
    {"citp_port_spin", "/io/dmx/artnet/", "citp_tcp_port", "60000"},
    {"analyzer_check", "/generators/", "openaudioanalyzer", "1"},
    {"analyzer_channels_spin", "/generators/", "audiocontrols", "16"},
    {"beatloop_check", "/generators/", "showtimeloop", "1"},
    {"beat_detection_radio", "/generators/", "beatdetectiontype", "0"},
    {"audio_open_check", "/audiomanager/out/", "open_audio", "1"},
    {"silent_clips_check", "/audiomanager/clips/", "silent_if_no_layer", "1"},
    {"cascading_fade_check", "/audiomanager/clips/", "use_cascading_fade", "1"},
    {"midi_translate_note_check", "/io/midi/", "translate_note_on_off", "0"},
    {"mtc_sync_check", "/io/midi/", "timesynctomtc", "1"},
    {"timecode_playlist_check", "/io/midi/", "sendtimecodetoplaylist", "1"},
    {"motorfader_check", "/io/midi/", "send_to_motorfader", "0"},
    {"wii_open_check", "/io/wii", "open_wii", "0"},
};

// The control's value as the store writes it.
wxString shown(wxWindow *w)
{
    // The casts are tried one after another, and the first kind that matches gives the text. A
    // null window fails them all and ends at "?".
    if (auto *c = dynamic_cast<wxCheckBox *>(w))
        return c->GetValue() ? "1" : "0";
    if (auto *c = dynamic_cast<wxSpinCtrl *>(w))
        return wxString::Format("%d", c->GetValue());
    if (auto *c = dynamic_cast<wxRadioBox *>(w))
        return wxString::Format("%d", c->GetSelection());
    if (auto *c = dynamic_cast<wxComboBox *>(w))
        return c->GetValue();
    if (auto *c = dynamic_cast<wxTextCtrl *>(w))
        return c->GetValue();
    // No default in the table is "?", so a control of another kind fails its comparison instead of
    // passing unnoticed.
    return "?";
}

// A value of the control's kind other than its default.
void change(wxWindow *w, int i)
{
    if (auto *c = dynamic_cast<wxCheckBox *>(w))
        c->SetValue(!c->GetValue());
    else if (auto *c = dynamic_cast<wxSpinCtrl *>(w))
        c->SetValue(c->GetValue() == c->GetMax() ? c->GetMin() : c->GetValue() + 1);
    else if (auto *c = dynamic_cast<wxRadioBox *>(w))
        c->SetSelection(2);
    else if (auto *c = dynamic_cast<wxComboBox *>(w))
        c->SetValue(wxString::Format("10.0.1.%d", i));
    else if (auto *c = dynamic_cast<wxTextCtrl *>(w))
        c->SetValue(wxString::Format("text %d", i));
}

// Base of the dialog tests. It starts from a store without the sections that hold the table's
// keys, so a test sees defaults except where it stores a value itself.
class GuiIoDialog : public io_test {
protected:
    void SetUp() override
    {
        // Checked before the base set-up, because GTEST_SKIP returns from this function at once. A
        // fixture derived from this one must ask IsSkipped() after calling it, since the return
        // ends just this level.
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        io_test::SetUp();
        for (const char *section : {"/osc/", "/io/", "/generators/", "/audiomanager/"})
            cfg->remove_section(section);
    }
    template <typename T> static T *control(wxWindow &dialog, const char *name)
    {
        return dynamic_cast<T *>(dialog.FindWindow(name));
    }
    // The stored text, "(missing)" without the key (the store's readers take
    // an empty text as missing, so it is read from the section itself).
    std::string stored(const char *section, const char *key)
    {
        // The attribute pointer points into this copy, so the copy has to live until the returned
        // string has been built from it.
        const TiXmlElement copy = cfg->get_section_copy(section);
        const char *value = copy.Attribute(key);
        return value ? value : "(missing)";
    }
    std::string stored(const t_row &r) { return stored(r.section, r.key); }
};

}  // namespace

TEST_F(GuiIoDialog, PagesListsAndFixedStatesAreAsBuilt)
{
    // The title passed in differs from the one expected below on purpose: the dialog sets its own.
    kro_IOdialog dialog(nullptr, wxID_ANY, "External IO Settings");
    EXPECT_EQ(dialog.GetTitle(), "Midi,Keyboard,DMX");
    const char *pages[] = {"DMX/MIDI/Keyboard Events", "DMX/Artnet", "OSC", "MIDI/Generators", "Audio Devices",
                           "Wii"};
    // ASSERT rather than EXPECT, because the loop below asks for six pages by index.
    ASSERT_EQ(dialog.notebook->GetPageCount(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(dialog.notebook->GetPageText(i), pages[i]);
    EXPECT_EQ(dialog.notebook->GetSelection(), 0);

    // These controls are hidden but still exist. Their settings are rows of the table above, so
    // they are read and stored like the visible ones.
    for (const char *name : {"citp_open_check", "citp_port_spin", "citp_library_text", "citp_library_button",
                             "citp_name_text"})
        EXPECT_FALSE(dialog.FindWindow(name)->IsShown()) << name;
    EXPECT_FALSE(dialog.citp_box->IsShown());
    // Disabled for the user, yet most of these are also table rows: their stored values are still
    // shown and written back. SetValue from code works on a disabled control, which is what the
    // round-trip test relies on.
    for (const char *name : {"de_check", "showjockey_check", "patchelor_label", "butler_check", "patchelor_text",
                             "patchelor_button", "latency_slider", "wii_open_check", "rs232_connect_check",
                             "rs232_port_spin"})
        EXPECT_FALSE(dialog.FindWindow(name)->IsEnabled()) << name;

    EXPECT_EQ(dialog.receiver_combo->GetCount(), 90u);
    EXPECT_EQ(dialog.type_combo->GetCount(), 11u);
    EXPECT_EQ(dialog.time_combo->GetCount(), 9u);
    EXPECT_EQ(dialog.value_combo->GetCount(), 5u);
    // Each comparison adds 1 when it holds, so the sums count the matching entries.
    int separators = 0, reserved = 0;
    for (unsigned i = 0; i < dialog.receiver_combo->GetCount(); ++i)
        separators += dialog.receiver_combo->GetString(i) == "--------";
    for (unsigned i = 0; i < dialog.type_combo->GetCount(); ++i)
        reserved += dialog.type_combo->GetString(i) == "(reserved)";
    EXPECT_EQ(separators, 11);
    EXPECT_EQ(reserved, 2);
    // An entry's position matters as well as the count, so one reserved place is pinned to index
    // 4. Dropping it would move the entries behind it up by one.
    EXPECT_EQ(dialog.type_combo->GetString(4), "(reserved)");
    for (wxComboBox *combo : {dialog.receiver_combo, dialog.type_combo, dialog.time_combo, dialog.value_combo}) {
        EXPECT_EQ(combo->GetSelection(), wxNOT_FOUND) << combo->GetName();
        EXPECT_EQ(combo->GetValue(), "") << combo->GetName();
    }
    EXPECT_EQ(dialog.event_list->GetColumnCount(), 2);
    // The two button ids are fixed numbers, so a change to them is caught here.
    EXPECT_EQ(dialog.ok_button->GetId(), 5100);
    EXPECT_EQ(dialog.cancel_button->GetId(), 5101);
    // GetLabelText gives the label without mnemonic marks, so an accelerator on the button does
    // not disturb the comparison.
    EXPECT_EQ(dialog.ok_button->GetLabelText(), "OK");

    // A first opening stores the device page it opened on.
    EXPECT_EQ(cfg->get_string("/io/dialogsettings/", "lastopen", "(missing)"), "0");
    EXPECT_EQ(dialog.device_choice->GetSelection(), 0);
}

TEST_F(GuiIoDialog, TheDevicePageUsedLastOpensAndOneOutsideTheListOpensOnDmx)
{
    // Pairs of stored index and expected selection. 4 is an entry of the device list and is taken
    // as it is; 9 lies past the end and -1 before the start, and both fall back to entry 0.
    for (const auto &[stored, selected] : {std::pair{4, 4}, std::pair{9, 0}, std::pair{-1, 0}}) {
        // Stored before the dialog is built, because the constructor picks the device;
        // read_settings is not called here.
        cfg->set_int("/io/dialogsettings/", "lastopen", stored);
        kro_IOdialog dialog(nullptr, wxID_ANY, "");
        EXPECT_EQ(dialog.device_choice->GetSelection(), selected) << stored;
    }
}

TEST_F(GuiIoDialog, EverySettingIsShownAndStoredBack)
{
    // Missing keys: the default is shown and written at the read.
    {
        kro_IOdialog dialog(nullptr, wxID_ANY, "");
        // The second argument is the send filter used when none is stored, the third the MIDI
        // ports present. Neither belongs to a table row, so both stay empty.
        dialog.read_settings(*cfg, "", {});
        for (const t_row &r : rows) {
            wxWindow *w = dialog.FindWindow(r.control);
            ASSERT_NE(w, nullptr) << r.control;
            EXPECT_EQ(shown(w), r.def) << r.control;
            // Checked before write_settings runs, so it proves that reading alone puts the missing
            // key into the store.
            EXPECT_EQ(stored(r), r.def) << r.control;
        }
        // OK without a change stores what was shown.
        dialog.write_settings(*cfg);
        for (const t_row &r : rows)
            EXPECT_EQ(stored(r), r.def) << r.control;
    }
    // Every control changed: OK stores the new values, and the next read
    // shows them.
    std::vector<wxString> changed;
    {
        kro_IOdialog dialog(nullptr, wxID_ANY, "");
        dialog.read_settings(*cfg, "", {});
        int i = 0;
        for (const t_row &r : rows) {
            wxWindow *w = dialog.FindWindow(r.control);
            change(w, ++i);
            changed.push_back(shown(w));
            // Guards the test itself: a control that refused its new value would otherwise pass
            // the later comparisons with its default.
            EXPECT_NE(changed.back(), r.def) << r.control;
        }
        dialog.write_settings(*cfg);
    }
    // A new dialog, built after the changed one is gone, so the values compared below can have
    // come through the store alone.
    kro_IOdialog dialog(nullptr, wxID_ANY, "");
    dialog.read_settings(*cfg, "", {});
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(wxString::FromUTF8(stored(rows[i])), changed[i]) << rows[i].control;
        EXPECT_EQ(shown(dialog.FindWindow(rows[i].control)), changed[i]) << rows[i].control;
    }
}

TEST_F(GuiIoDialog, HostTextsStopAtTheFirstSlashAndListEntriesKeepTheirComment)
{
    const std::pair<const char *, const char *> cases[] = {
        {"192.168.1.20/24", "192.168.1.20"},
        {"  10.0.0.7 /x/y", "10.0.0.7"},
        {"192.168.0.255 (typical subnet)", "192.168.0.255 (typical subnet)"},
        {"/8", ""},
    };
    for (const auto &[typed, kept] : cases) {
        kro_IOdialog dialog(nullptr, wxID_ANY, "");
        dialog.read_settings(*cfg, "", {});
        dialog.reply_host_combo->SetValue(typed);
        dialog.write_settings(*cfg);
        // The empty result of "/8" has to be told apart from an absent key, which stored() does by
        // reading the attribute itself.
        EXPECT_EQ(stored("/osc/sendingreply/", "address"), kept) << typed;
    }
}

TEST_F(GuiIoDialog, AHostTextThatIsNoAddressIsNamedOnThePageAndOkWaitsForAGoodOne)
{
    // A text and whether it is accepted. A prefix length of 8 or 24 passes, while 33 or a bare
    // slash does not. Texts of digits and dots are judged as addresses, so "10.0.0" is refused
    // rather than taken as a host name. A remark in parentheses may follow the address.
    const std::pair<const char *, bool> texts[] = {
        {"10.0.0.2", true},
        {"192.168.0.255 (typical subnet)", true},
        {"192.168.1.20/24", true},
        {"10.0.0.7/8 (office)", true},
        {"stage-left.local", true},
        {"300.1.1.1/8 junk", false},
        {"300.1.1.1", false},
        {"10.0.0", false},
        {"10..0.1", false},
        {"10.0.0.7 /x/y", false},
        {"10.0.0.7/33", false},
        {"10.0.0.7/", false},
        {"stage_left!", false},
        {"-stage", false},
        {"", false},
    };
    // host_problem returns the message to show, so an empty result means the text is good.
    for (const auto &[text, good] : texts)
        EXPECT_EQ(kro_IOdialog::host_problem(wxString::FromUTF8(text)).empty(), good) << text;

    kro_IOdialog dialog(nullptr, wxID_ANY, "");
    dialog.read_settings(*cfg, "", {});
    EXPECT_TRUE(dialog.ok_button->IsEnabled());
    // The three host fields share one status line and one OK button. Each round ends with a good
    // text again, so the next round's result comes from its own field alone.
    for (wxComboBox *combo : {dialog.osc_send_host_combo, dialog.timesync_host_combo, dialog.reply_host_combo}) {
        combo->SetValue("300.1.1.1/8 junk");  // as typed: the text event
        EXPECT_EQ(dialog.osc_host_status->GetLabel(), "\"300.1.1.1\" is not an IPv4 address or host name.");
        EXPECT_FALSE(dialog.ok_button->IsEnabled());
        combo->SetValue("10.0.0.9");
        EXPECT_EQ(dialog.osc_host_status->GetLabel(), "");
        EXPECT_TRUE(dialog.ok_button->IsEnabled());
    }
    // A bad text in the store is named as the dialog opens.
    cfg->set_string("/osc/sending/", "address", "300.1.1.1");
    kro_IOdialog reopened(nullptr, wxID_ANY, "");
    reopened.read_settings(*cfg, "", {});
    EXPECT_FALSE(reopened.ok_button->IsEnabled());
    EXPECT_NE(reopened.osc_host_status->GetLabel().Find("300.1.1.1"), wxNOT_FOUND);
}

TEST_F(GuiIoDialog, AStoredValueNoControlCanShowPassesThroughUnlessChanged)
{
    // Both values lie outside what their controls offer: the port is below the spin control's
    // range and 7 is past the last radio entry. The controls must show something else, and that
    // substitute must not overwrite the stored value on OK.
    cfg->set_int("/osc/receiving/", "port", 80);
    cfg->set_int("/generators/", "beatdetectiontype", 7);
    {
        kro_IOdialog dialog(nullptr, wxID_ANY, "");
        dialog.read_settings(*cfg, "", {});
        // The radio box falls back to its first entry, yet the 7 is still in the store after the
        // write below.
        EXPECT_EQ(dialog.beat_detection_radio->GetSelection(), 0);
        dialog.write_settings(*cfg);
        EXPECT_EQ(cfg->get_int("/osc/receiving/", "port", 0), 80);
        EXPECT_EQ(cfg->get_int("/generators/", "beatdetectiontype", 0), 7);
    }
    kro_IOdialog dialog(nullptr, wxID_ANY, "");
    dialog.read_settings(*cfg, "", {});
    // Setting a radio selection from code sends no event, so the dialog has to notice a change
    // from the controls' values when it writes, not from a handler having run.
    dialog.osc_receive_port_spin->SetValue(9000);
    dialog.beat_detection_radio->SetSelection(2);
    dialog.write_settings(*cfg);
    EXPECT_EQ(cfg->get_int("/osc/receiving/", "port", 0), 9000);
    EXPECT_EQ(cfg->get_int("/generators/", "beatdetectiontype", 0), 2);
}

TEST_F(GuiIoDialog, TheSendFilterDefaultsToTheOscObjectsCurrentFilter)
{
    kro_IOdialog dialog(nullptr, wxID_ANY, "");
    // The filter passed in stands in for a missing key. Like the table's defaults, it is both
    // shown and written to the store during the read.
    dialog.read_settings(*cfg, "+,*opacity*", {});
    EXPECT_EQ(dialog.osc_filter_text->GetValue(), "+,*opacity*");
    EXPECT_EQ(cfg->get_string("/osc/sending/", "filter_out", "(missing)"), "+,*opacity*");
}

TEST_F(GuiIoDialog, MidiPortsAreListedAndStoredPortsWithoutADeviceAreKept)
{
    const std::string array = "active_midi_devices";
    // ports are the devices present and active the stored names; listed, selected and line are
    // what the page should make of them.
    struct t_case {
        std::vector<std::string> ports, active;
        std::vector<std::string> listed, selected;
        wxString line;
    };
    // Present ports come first in the list, then stored names without a port. In the first case
    // "Keys" does not match the port "keys", because case counts. It is added as a fourth entry,
    // selected, and named as not connected.
    const t_case cases[] = {
        // An input and an output of one name are two entries; only the
        // exact stored text is selected.
        {{"Pad", "Pad (output)", "keys"},
         {"Pad (output)", "Keys"},
         {"Pad", "Pad (output)", "keys", "Keys"},
         {"Pad (output)", "Keys"},
         "Not connected: Keys"},
        {{"Pad"}, {}, {"Pad"}, {}, ""},
        {{}, {"Gone", "Other"}, {"Gone", "Other"}, {"Gone", "Other"}, "No MIDI ports found. Not connected: Gone, Other"},
        {{}, {}, {}, {}, "No MIDI ports found"},
    };
    for (const t_case &c : cases) {
        cfg->remove_section("/io/midi/devices/");
        // With no active names the key is left out altogether, so the cases with an empty list
        // also cover a missing array.
        if (!c.active.empty())
            cfg->set_string_array("/io/midi/devices/", array, c.active);
        kro_IOdialog dialog(nullptr, wxID_ANY, "");
        dialog.read_settings(*cfg, "", c.ports);
        std::vector<std::string> listed, selected;
        for (unsigned i = 0; i < dialog.midi_device_list->GetCount(); ++i) {
            listed.push_back(dialog.midi_device_list->GetString(i).ToStdString());
            if (dialog.midi_device_list->IsSelected(int(i)))
                selected.push_back(listed.back());
        }
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(dialog.midi_ports_line->GetLabel(), c.line);
        // The line takes no room when it has nothing to say: it is shown exactly when it has a
        // text.
        EXPECT_EQ(dialog.midi_ports_line->IsShown(), !c.line.empty());
        dialog.write_settings(*cfg);
        // What is written back is the selection, including names without a port. A device
        // unplugged during a visit to the dialog therefore stays in the store.
        EXPECT_EQ(cfg->get_string_array("/io/midi/devices/", array), c.selected);
    }
}

// --- the event page and the audio page

namespace {

// Answers the apply question as told and records every question and file
// request; the file dialog gives the path set, or is cancelled.
struct answering_asker : kro_asker {
    int answer = wxID_YES;
    std::vector<wxString> questions;
    wxString chosen;
    std::vector<wxString> file_requests;
    bool choose_file(const kro_file_request &request, kro_file_reply &reply) override
    {
        file_requests.push_back(request.title + " " + request.file);
        // An empty path plays the cancelled dialog: false is returned and the reply stays as it
        // came in.
        if (chosen.empty())
            return false;
        reply.paths.Add(chosen);
        return true;
    }
    int message_box(const wxString &message, const wxString &caption, long) override
    {
        // Plain notices are recorded here like real questions, as "caption: message". Tests that
        // count questions clear the list first where earlier ones would disturb the count.
        questions.push_back(caption + ": " + message);
        return answer;
    }
    wxSize display_size() override { return wxSize(1920, 1080); }
};

// Adds real MIDI and keyboard devices and the recording asker, so that event edits, questions and
// file requests can be followed without a user.
class GuiIoEventPage : public GuiIoDialog {
protected:
    void SetUp() override
    {
        GuiIoDialog::SetUp();
        // The base set-up may have skipped the test, and its return does not end this function.
        // Without this check the devices would be built without a display or a prepared store.
        if (IsSkipped())
            return;
        // This setting defaults to 1. Switched off, it keeps audio out of the event tests; the
        // audio page test clears it again.
        cfg->set_bool("/audiomanager/out/", "open_audio", false);
        previous = set_asker(&asker);
        midi = std::make_unique<kro_iomidi>();
        // The globals are plain pointers; the fixture's unique_ptrs own the devices. The dialog
        // picks up its device from what is set here, so both must be in place before a dialog is
        // built.
        global_iomidi = midi.get();
        keyboard = std::make_unique<kro_iokeyboard>();
        global_iokeyboard = keyboard.get();
        cfg->set_int("/io/dialogsettings/", "lastopen", 1);
        cfg->set_int("/io/dialogsettings/", "lastselected", 0);
    }
    void TearDown() override
    {
        // The globals are cleared before the devices go, so that nothing can reach a destroyed
        // device through them.
        global_iomidi = nullptr;
        global_iokeyboard = nullptr;
        midi.reset();
        keyboard.reset();
        set_asker(previous);
    }
    // The stored map of the device: "keyA/keyB receiver type" per line.
    static std::vector<std::string> stored_lines(kro_iobase &device)
    {
        std::vector<std::string> out;
        const TiXmlElement map = device.stored_map();
        for (const TiXmlElement *e = map.FirstChildElement("iomapline"); e; e = e->NextSiblingElement("iomapline"))
            out.push_back(std::string(e->Attribute("keyA")) + "/" + e->Attribute("keyB") + " " +
                          e->Attribute("receiver") + " " + e->Attribute("type"));
        return out;
    }
    // Joins the two columns, event and receiver. The type is not in the list, so tests read it
    // from the stored map instead.
    static std::vector<std::string> listed(const kro_IOdialog &d)
    {
        std::vector<std::string> out;
        for (long i = 0; i < d.event_list->GetItemCount(); ++i)
            out.push_back((d.event_list->GetItemText(i, 0) + " " + d.event_list->GetItemText(i, 1)).ToStdString());
        return out;
    }
    static void press(wxWindow *button)
    {
        // The event is handed over directly, so the handler has finished when press() returns. As
        // a command event it also travels up from the button to its parents, where the dialog can
        // handle it.
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }
    static void select(kro_IOdialog &d, int line)
    {
        // The state marks the row in the control; the event then carries the index to the dialog's
        // handler through m_itemIndex.
        d.event_list->SetItemState(line, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent event(wxEVT_LIST_ITEM_SELECTED, d.event_list->GetId());
        event.m_itemIndex = line;
        event.SetEventObject(d.event_list);
        d.event_list->GetEventHandler()->ProcessEvent(event);
    }
    void store_three_lines()
    {
        // The last argument of write_iomapline is the type. The third line has 12 on purpose,
        // since loading turns it into 11. Merging replaces the device's lines, which lets a test
        // call this again to start afresh.
        TiXmlElement map("map");
        map.InsertEndChild(write_iomapline(1, 64, "/kro/render/opacity", "", 0, 0, 1));
        map.InsertEndChild(write_iomapline(1, 65, "[no receiver]", "", 0.5, 100, 3));
        map.InsertEndChild(write_iomapline(1, 66, "/kro/render/scale", "", 0.25, 10, 12));
        midi->merge_map(map);
    }

    answering_asker asker;
    kro_asker *previous = nullptr;
    std::unique_ptr<kro_iomidi> midi;
    std::unique_ptr<kro_iokeyboard> keyboard;
};

}  // namespace

TEST_F(GuiIoEventPage, EditsReachTheDeviceOnlyAfterYes)
{
    // The store as it stands before an edit, with the type still 12. The applied lists below have
    // 11, because there the page's loaded lines are written back.
    const std::vector<std::string> stored = {"1/64 /kro/render/opacity 1", "1/65 [no receiver] 3",
                                             "1/66 /kro/render/scale 12"};
    struct t_case {
        const char *what;
        std::function<void(kro_IOdialog &)> edit;
        // When false, no question may be asked and the two lists below are not compared.
        bool changes;
        std::vector<std::string> listed, applied;
    };
    // In the first case a new line has no event yet. The page shows it as "--/--" and the device
    // stores it as -33/-33, with type 1 and no receiver.
    const t_case cases[] = {
        {"add",
         [](kro_IOdialog &d) { press(d.add_button); },
         true,
         {"1/64 /kro/render/opacity", "1/65 [no receiver]", "1/66 /kro/render/scale", "--/-- [no receiver]"},
         {"1/64 /kro/render/opacity 1", "1/65 [no receiver] 3", "1/66 /kro/render/scale 11", "-33/-33 [no receiver] 1"}},
        {"remove the first",
         [](kro_IOdialog &d) { press(d.remove_button); },
         true,
         {"1/65 [no receiver]", "1/66 /kro/render/scale"},
         {"1/65 [no receiver] 3", "1/66 /kro/render/scale 11"}},
        {"up at the top", [](kro_IOdialog &d) { press(d.up_button); }, false, {}, {}},
        {"down at the bottom",
         [](kro_IOdialog &d) {
             // Index 2 is the last of the three lines, so Down has nowhere to go and must not
             // count as a change.
             select(d, 2);
             press(d.down_button);
         },
         false,
         {},
         {}},
        {"down from the top",
         [](kro_IOdialog &d) { press(d.down_button); },
         true,
         {"1/65 [no receiver]", "1/64 /kro/render/opacity", "1/66 /kro/render/scale"},
         {"1/65 [no receiver] 3", "1/64 /kro/render/opacity 1", "1/66 /kro/render/scale 11"}},
        {"up from the bottom, then apply a letter as value and a duplicate",
         [](kro_IOdialog &d) {
             select(d, 2);
             // The order is now 1/64, 1/66, 1/65, with the moved line at index 1 still selected.
             // Apply overwrites that line, giving two lines for 1/64 and the same receiver, of
             // types 1 and 3. The later one, type 3, stays.
             press(d.up_button);
             d.event_text->SetValue("1/64");
             d.receiver_combo->SetValue("/kro/render/opacity");
             d.value_combo->SetValue("x");
             // Clearing the selection first leaves the type to be found from the text: "go to" is
             // stored as type 3.
             d.type_combo->SetSelection(wxNOT_FOUND);
             d.type_combo->SetValue("go to");
             press(d.apply_button);
         },
         true,
         {"1/64 /kro/render/opacity", "1/64 /kro/render/opacity", "1/65 [no receiver]"},
         // Of two equal lines the later stays.
         {"1/64 /kro/render/opacity 3", "1/65 [no receiver] 3"}},
        {"apply while a learn still waits for its event: the line keeps its event",
         [](kro_IOdialog &d) {
             // The learn has no event yet and its button shows a prompt instead of one. Apply must
             // take the new receiver but leave 1/64 in place.
             press(d.learn_button);
             d.receiver_combo->SetValue("/kro/render/scale");
             press(d.apply_button);
         },
         true,
         {"1/64 /kro/render/scale", "1/65 [no receiver]", "1/66 /kro/render/scale"},
         {"1/64 /kro/render/scale 1", "1/65 [no receiver] 3", "1/66 /kro/render/scale 11"}},
    };
    // The mappings are members of the show file: only edits that reach the
    // device mark the show changed.
    show_change_counter counter;
    int &marks = counter.marks;
    for (const t_case &c : cases) {
        SCOPED_TRACE(c.what);
        store_three_lines();
        // No comes first because it must leave the store untouched, so Yes starts from the same
        // three lines. In the other order the No round would begin with applied edits.
        for (const int answer : {wxID_NO, wxID_YES}) {
            cfg->set_int("/io/dialogsettings/", "lastselected", 0);
            asker.questions.clear();
            asker.answer = answer;
            // Reset after the three lines were stored, so that only marks made by the dialog are
            // counted.
            marks = 0;
            {
                kro_IOdialog dialog(nullptr, wxID_ANY, "");
                ASSERT_EQ(dialog.device, midi.get());
                ASSERT_EQ(dialog.lines.size(), 3u);
                EXPECT_EQ(dialog.lines[2]->type, 11) << "a stored 12 loads as 11";
                c.edit(dialog);
                EXPECT_EQ(dialog.changed, c.changes);
                if (c.changes) {
                    EXPECT_EQ(listed(dialog), c.listed);
                }
            }
            // Counted after the block, because the question is asked as the dialog is destroyed.
            EXPECT_EQ(asker.questions.size(), c.changes ? 1u : 0u);
            if (c.changes && answer == wxID_YES) {
                EXPECT_EQ(stored_lines(*midi), c.applied);
                EXPECT_GT(marks, 0) << "the show is marked changed";
            } else {
                EXPECT_EQ(stored_lines(*midi), stored) << "nothing reaches the device";
                EXPECT_EQ(marks, 0) << "the show stays as it was";
            }
        }
    }
}

TEST_F(GuiIoEventPage, YesLeavesTheEditsChangedSoClosingAsksAgain)
{
    store_three_lines();
    asker.answer = wxID_YES;
    {
        kro_IOdialog dialog(nullptr, wxID_ANY, "");
        press(dialog.remove_button);
        // No path is set in the asker, so the file request is cancelled. The Yes has by then been
        // carried out, but the edits still count as changed.
        press(dialog.save_button);  // settles first, then the file dialog is cancelled
        EXPECT_EQ(asker.questions.size(), 1u);
        EXPECT_TRUE(dialog.changed);
        // The second question, on closing, is answered No. The store must still hold the two lines
        // from the first Yes: No skips another write and takes nothing back.
        asker.answer = wxID_NO;
    }
    EXPECT_EQ(asker.questions.size(), 2u);
    EXPECT_EQ(stored_lines(*midi), (std::vector<std::string>{"1/65 [no receiver] 3", "1/66 /kro/render/scale 11"}));
}

TEST_F(GuiIoEventPage, TheHtmlTableEscapesItsTextsAndAFailedWriteIsReported)
{
    kro_test::temp_dir dir;
    TiXmlElement map("map");
    map.InsertEndChild(write_iomapline(1, 64, "/kro/render/opacity", "", 0, 0, 1));
    map.InsertEndChild(write_iomapline(1, 65, "[no receiver]", "", 0, 0, 3));
    midi->merge_map(map);
    // The fixed start of the page, shared by the three comparisons. It ends without a newline, so
    // the first row or the closing tag follows directly.
    const std::string head = "<table border=\"1\" width=\"100%\" style=\"border-collapse: collapse; border: solid;\">"
                             "<colgroup><col width=\"1*\"><col width=\"1*\"><col width=\"1*\"><col width=\"4*\">"
                             "</colgroup>\n<tr> <th>Action</th> <th>Receiver</th> <th>Type</th> <th>Comment</th></tr>";
    {
        kro_IOdialog dialog(nullptr, wxID_ANY, "");
        asker.chosen = wxString::FromUTF8(dir.file("events.htm"));
        press(dialog.html_button);
        // The asker records the title and the proposed name with a space between: "HTML File" and
        // "kro_events.htm".
        EXPECT_EQ(asker.file_requests, std::vector<wxString>{"HTML File kro_events.htm"});
        EXPECT_EQ(kro_test::read_file(dir.file("events.htm")),
                  head +
                      "<tr>\n<td>1/64</td><td>/kro/render/opacity</td><td>1</td><td>  </td></tr>\n"
                      "<tr>\n<td>1/65</td><td>[no receiver]</td><td>3</td><td>  </td></tr>\n</table>\n");

        // A write that cannot replace its target (here a folder of that
        // name, which even root cannot write over) keeps it and says so.
        ASSERT_EQ(mkdir(dir.file("taken.htm").c_str(), 0755), 0);
        // A file inside the folder shows afterwards that the failed write did not remove or empty
        // its target.
        kro_test::write_file(dir.file("taken.htm/old"), "old");
        asker.chosen = wxString::FromUTF8(dir.file("taken.htm"));
        press(dialog.html_button);
        EXPECT_EQ(kro_test::read_file(dir.file("taken.htm/old")), "old");
        EXPECT_NE(cfg->get_string("/stability/", "lasterror", "").find("Cannot save " + dir.file("taken.htm")),
                  std::string::npos)
            << cfg->get_string("/stability/", "lasterror", "");
    }
    // The keyboard's "<" key, and a device without lines.
    TiXmlElement keys("map");
    // The keyboard event is shown as its character, not as a pair of numbers, so "<" and the "&"
    // of the receiver both have to be escaped.
    keys.InsertEndChild(write_iomapline(0, '<', "/kro/a&b", "", 0, 0, 1));
    keyboard->merge_map(keys);
    cfg->set_int("/io/dialogsettings/", "lastopen", 2);
    {
        kro_IOdialog dialog(nullptr, wxID_ANY, "");
        asker.chosen = wxString::FromUTF8(dir.file("keys.htm"));
        press(dialog.html_button);
        EXPECT_EQ(kro_test::read_file(dir.file("keys.htm")),
                  head + "<tr>\n<td>&lt;</td><td>/kro/a&amp;b</td><td>1</td><td>  </td></tr>\n</table>\n");
    }
    // Merging an empty map takes the earlier lines away, which leaves a table with no rows.
    midi->merge_map(TiXmlElement("map"));
    cfg->set_int("/io/dialogsettings/", "lastopen", 1);
    kro_IOdialog dialog(nullptr, wxID_ANY, "");
    asker.chosen = wxString::FromUTF8(dir.file("none.htm"));
    press(dialog.html_button);
    EXPECT_EQ(kro_test::read_file(dir.file("none.htm")), head + "</table>\n");
}

TEST_F(GuiIoEventPage, LoadAsksFirstAndACancelledDialogKeepsThePage)
{
    store_three_lines();
    asker.answer = wxID_NO;
    kro_IOdialog dialog(nullptr, wxID_ANY, "");
    press(dialog.add_button);
    // Two steps in one press: the question is answered No, then the file request is cancelled
    // because no path is set. The page keeps its three lines plus the added one, while the device
    // still has three.
    press(dialog.load_button);
    EXPECT_EQ(asker.questions.size(), 1u);
    EXPECT_EQ(dialog.lines.size(), 4u) << "the page keeps the edited lines";
    EXPECT_EQ(stored_lines(*midi).size(), 3u);

    // A mapping file nested 40,000 deep is refused: reported, and the page
    // and the device's store stay as they were.
    kro_test::temp_dir dir;
    // The elements are opened and not closed, so the depth grows by one with each. A reader that
    // calls itself per level could run out of stack on such a file.
    std::string deep = "<?xml version=\"1.0\" ?>\n";
    for (int i = 0; i < 40000; ++i)
        deep += "<a>";
    kro_test::write_file(dir.file("deep.xml"), deep);
    asker.chosen = wxString::FromUTF8(dir.file("deep.xml"));
    press(dialog.load_button);
    // Hides the fixture's cfg for the rest of this test.
    singleton_ref<kro_config> cfg;
    EXPECT_NE(cfg->get_string("/stability/", "lasterror", "").find("Mapping file " + dir.file("deep.xml")),
              std::string::npos)
        << cfg->get_string("/stability/", "lasterror", "");
    EXPECT_EQ(dialog.lines.size(), 4u);
    EXPECT_EQ(stored_lines(*midi).size(), 3u);
}

TEST_F(GuiIoEventPage, LearningShowsTheNextEventAndAKeyReachesTheKeyboardOnlyOutsideTextFields)
{
    kro_IOdialog dialog(nullptr, wxID_ANY, "");
    // With no mapping stored there is no line to take an event from, so the button shows the unset
    // form.
    EXPECT_EQ(dialog.learn_button->GetLabel(), "--/--");
    // A window has to be shown before it can take the focus, which the checks below depend on.
    dialog.Show();
    dialog.learn_button->SetFocus();
    press(dialog.learn_button);
    EXPECT_EQ(dialog.learn_button->GetLabel(), "now generate event");
    EXPECT_FALSE(dialog.learn_button->IsEnabled());
    // Focus changes are handled through the event loop, so pending events must run before the
    // focus is asked for.
    wxYield();
    EXPECT_EQ(wxWindow::FindFocus(), dialog.event_list) << "the next key is learned, not lost";
    kro_iobase::simulate_event("midi 1/7 0.5");
    // The simulated event reaches its listeners in dispatch, not at the call above. The numbers
    // 1/7 become the label and the text; the 0.5 does not appear in either.
    midi->dispatch();
    EXPECT_EQ(dialog.learn_button->GetLabel(), "1/7");
    EXPECT_EQ(dialog.event_text->GetValue(), "1/7");
    EXPECT_TRUE(dialog.learn_button->IsEnabled());

    // A learn withdrawn by a change of device: the old device's event shows
    // nowhere.
    press(dialog.learn_button);
    dialog.device_choice->SetSelection(2);
    // SetSelection sends no event, so the choice event is built by hand to make the dialog change
    // its device.
    wxCommandEvent chosen(wxEVT_CHOICE, dialog.device_choice->GetId());
    chosen.SetEventObject(dialog.device_choice);
    dialog.device_choice->GetEventHandler()->ProcessEvent(chosen);
    EXPECT_EQ(dialog.device, keyboard.get());
    EXPECT_TRUE(dialog.learn_button->IsEnabled());
    kro_iobase::simulate_event("midi 1/9 0.5");
    midi->dispatch();
    EXPECT_NE(dialog.learn_button->GetLabel(), "1/9");
    EXPECT_NE(dialog.event_text->GetValue(), "1/9");

    // Keys: with the focus in the list they post to the keyboard device, in
    // the script field they do not.
    recording_listener heard;
    // The device holds a pointer to this local object and outlives it, so the listener must be
    // removed before the test ends.
    keyboard->add_listener(&heard);
    auto key = [&](wxWindow *focus, int code) {
        // Cleared on each call, so the returned count belongs to this one key.
        heard.events.clear();
        dialog.Show();
        focus->SetFocus();
        // Lets the focus change take effect before the key arrives, since the dialog decides by
        // the focused window whether to pass it on.
        wxYield();
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = code;
        event.SetEventObject(focus);
        dialog.GetEventHandler()->ProcessEvent(event);
        keyboard->dispatch();
        return heard.events.size();
    };
    EXPECT_GT(key(dialog.event_list, 'Q'), 0u);
    // Reads the event left by the call just above; a further key() call in between would clear it.
    EXPECT_EQ(heard.events.back().keyB, 'q') << "letters count in lower case";
    EXPECT_EQ(key(dialog.script_text, 'Q'), 0u);
    EXPECT_EQ(key(dialog.receiver_combo, 'Q'), 0u);
    // A spin control is typed into as well, so it counts as a text field here.
    EXPECT_EQ(key(dialog.osc_receive_port_spin, 'Q'), 0u);
    keyboard->remove_listener(&heard);
    dialog.Hide();
}

TEST_F(GuiIoEventPage, TheAudioPageListsTheServersDevicesAndReopensThem)
{
    if (!kro_test::jack_tools_present())
        GTEST_SKIP() << "needs jackd (scripts/install-deps)";
    kro_test::jack_server server(48000);
    ASSERT_TRUE(server.ready());
    // Undoes the fixture's switched-off audio: with the key gone, the default of 1 applies. The
    // audio manager is taken up after this and after the server is ready.
    cfg->remove_section("/audiomanager/");
    singleton_ref<kro_audiomanager> audio;
    kro_IOdialog dialog(nullptr, wxID_ANY, "");
    ASSERT_GT(dialog.audio_out_choice->GetCount(), 0u);
    EXPECT_EQ(dialog.samplerate_choice->GetStringSelection(), "48000");
    EXPECT_TRUE(dialog.reopen_button->IsEnabled());
    asker.questions.clear();
    press(dialog.reopen_button);
    // Caption and message are both "Success", joined by the asker. Comparing the whole vector also
    // shows that nothing else was asked.
    EXPECT_EQ(asker.questions, std::vector<wxString>{"Success: Success"});

    // A JACK server runs at one rate, here 48000, so reopening at 8000 has to fail.
    ASSERT_TRUE(dialog.samplerate_choice->SetStringSelection("8000"));
    asker.questions.clear();
    press(dialog.reopen_button);
    ASSERT_EQ(asker.questions.size(), 1u);
    EXPECT_TRUE(asker.questions[0].StartsWith("Open Audio Device Failed: ")) << asker.questions[0];
    // The text must be longer than the failure heading written twice, which shows that a reason
    // follows it.
    EXPECT_GT(asker.questions[0].length(), wxString("Open Audio Device Failed: : Open Audio Device Failed: ").length());
    // After the failure the page must still list devices and offer Reopen, or the user could not
    // return to a working rate as the next step does.
    EXPECT_GT(dialog.audio_out_choice->GetCount(), 0u);
    EXPECT_TRUE(dialog.reopen_button->IsEnabled());

    ASSERT_TRUE(dialog.samplerate_choice->SetStringSelection("48000"));
    asker.questions.clear();
    press(dialog.reopen_button);
    EXPECT_EQ(asker.questions, std::vector<wxString>{"Success: Success"});
}
