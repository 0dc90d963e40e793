/*
 * Turns a handful of fields into a channel layout, draws that layout in a grid and converts it to
 * and from a kro_fixture. Changes to the layout fields end in update_preview, which reads the
 * controls afresh, so the controls themselves hold the current layout. read_fixture derives the
 * fields from the first sub-fixture, and write_fixture builds one identical sub-fixture per pixel.
 * Loading and saving go through a short-lived kro_fixturesaver, which passes the file path on to
 * the fixture. The owner must set the fixture pointer first; while it is null, reading, writing,
 * loading and saving do nothing.
 */
#include "grabbers/kro_dialogdmxgrabber.h"

#include <cstdint>
#include <deque>
#include <string>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/grid.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/kro_error.h"
#include "widgets/kro_asker.h"

namespace {

// One entry of the type choice. value_types lists the ValueType of each colour channel of a pixel
// in sending order, and channel_name is stored in those channels so that read_fixture can recover
// the type. letters needs at least as many entries as value_types, because the preview uses the
// same index for both.
struct t_grab_type {
    const char *text;
    const char *channel_name;
    std::vector<int> value_types;
    wxColour colour;
    const char *letters[4];
};

// The table order must match grab_rgb, grab_rgbw and grab_rgb_sum, since the selection of the
// choice control is used as the index. An index outside 0 to 2, such as wxNOT_FOUND, gives RGB.
const t_grab_type &grab_type_of(int index)
{
    static const t_grab_type types[3] = {
        {"RGB", "rgb", {1, 2, 3}, wxColour(128, 0, 0), {"r", "g", "b", ""}},
        {"RGBW", "rgbw", {1, 2, 3, 4}, wxColour(255, 128, 64), {"r", "g", "b", "w"}},
        {"RGB Sum", "rgb_sum", {5}, wxColour(255, 201, 14), {"s", "", "", ""}},
    };
    return types[index < 0 || index > 2 ? 0 : index];
}

const wxColour before_colour(0, 150, 0), after_colour(0, 100, 0);
// This has to equal preview_rows times preview_columns, 16 x 32 = 512, because update_preview
// turns channel indices into cells of that grid.
constexpr int universe = 512;

}  // namespace

wxBEGIN_EVENT_TABLE(kro_dialogdmxgrabber, wxDialog)
    EVT_SPINCTRL(kro_dialogdmxgrabber::id_size_x, kro_dialogdmxgrabber::on_size_x)
    EVT_SPINCTRL(kro_dialogdmxgrabber::id_size_y, kro_dialogdmxgrabber::on_size_y)
    EVT_SPINCTRL(kro_dialogdmxgrabber::id_start_channel, kro_dialogdmxgrabber::on_start_channel)
    EVT_BUTTON(kro_dialogdmxgrabber::id_load_fixture, kro_dialogdmxgrabber::on_load_fixture)
    EVT_BUTTON(kro_dialogdmxgrabber::id_save_fixture, kro_dialogdmxgrabber::on_save_fixture)
    EVT_SPINCTRL(kro_dialogdmxgrabber::id_channels_before, kro_dialogdmxgrabber::on_channels_before)
    EVT_CHOICE(kro_dialogdmxgrabber::id_grab_type, kro_dialogdmxgrabber::on_grab_type)
    EVT_SPINCTRL(kro_dialogdmxgrabber::id_channels_after, kro_dialogdmxgrabber::on_channels_after)
    EVT_TEXT(wxID_ANY, kro_dialogdmxgrabber::on_typed)
wxEND_EVENT_TABLE()

kro_dialogdmxgrabber::kro_dialogdmxgrabber(wxWindow *parent, wxWindowID id, const wxString &title,
                                           const wxPoint &position, const wxSize &size)
    : wxDialog(parent, id, title, position, size, wxDEFAULT_DIALOG_STYLE)
{
    auto spin = [this](int id, int top) {
        return new wxSpinCtrl(this, id, "0", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, top, 0);
    };
    auto caption = [this](const char *text) { return new wxStaticText(this, wxID_ANY, wxGetTranslation(text)); };
    size_caption = caption("Size in Pixels ( X / Y )");
    size_x = spin(id_size_x, 100);
    size_y = spin(id_size_y, 100);
    start_caption = caption("DMX Start Channel");
    // The start is zero-based, 0 to 511, while the preview numbers its cells from 1: start 0 is
    // the cell labelled 1.
    start_channel = spin(id_start_channel, 511);
    load_button = new wxButton(this, id_load_fixture, wxGetTranslation("Load Fixture"));
    save_button = new wxButton(this, id_save_fixture, wxGetTranslation("Save Fixture"));
    channels_before = spin(id_channels_before, 100);
    wxArrayString types;
    // The entries are added in table order, so a selection can be handed to grab_type_of
    // unchanged.
    for (int i = 0; i < 3; ++i)
        types.Add(wxGetTranslation(grab_type_of(i).text));
    grab_type = new wxChoice(this, id_grab_type, wxDefaultPosition, wxDefaultSize, types);
    channels_after = spin(id_channels_after, 100);
    before_caption = caption("DMX channels before RGB");
    type_caption = caption("Grab Type");
    after_caption = caption("DMX channels after RGB");

    preview = new wxGrid(this, wxID_ANY);
    preview->CreateGrid(preview_rows, preview_columns);
    // The grid is display only: editing is off here, and dragging rows and columns is disabled
    // below.
    preview->EnableEditing(false);
    preview->SetRowLabelSize(0);
    preview->SetColLabelSize(0);
    preview->SetDefaultRowSize(20, true);
    preview->SetDefaultColSize(20, true);
    preview->DisableDragRowSize();
    preview->DisableDragColSize();
    preview->SetDefaultCellAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
    preview->SetGridLineColour(wxColour(16, 16, 16));

    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *fields = new wxBoxSizer(wxVERTICAL);
    auto *size_box = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation("Grabber Pixel Size and DMX Channel"));
    auto *size_grid = new wxFlexGridSizer(3, 2, 2);
    size_grid->Add(size_caption, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    size_grid->Add(size_x, 0, wxALL, 2);
    size_grid->Add(size_y, 0, wxALL, 2);
    size_grid->Add(start_caption, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    size_grid->Add(start_channel, 0, wxALL, 2);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(load_button, 0, wxALL, 2);
    buttons->Add(save_button, 0, wxALL, 2);
    size_grid->Add(buttons, 0, wxALL, 2);
    size_box->Add(size_grid, 0, wxALL, 15);
    fields->Add(size_box, 0, wxEXPAND | wxALL, 2);
    auto *layout_box = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation("Fixture DMX Layout"));
    auto *layout_grid = new wxFlexGridSizer(3, 2, 2);
    layout_grid->Add(channels_before, 0, wxALL, 2);
    layout_grid->Add(grab_type, 0, wxALL, 2);
    layout_grid->Add(channels_after, 0, wxALL, 2);
    layout_grid->Add(before_caption, 0, wxALL, 2);
    layout_grid->Add(type_caption, 0, wxALL, 2);
    layout_grid->Add(after_caption, 0, wxALL, 2);
    layout_box->Add(layout_grid, 0, wxALL, 25);
    fields->Add(layout_box, 0, wxEXPAND | wxALL, 2);
    top->Add(fields, 2, wxEXPAND | wxALL, 2);
    auto *preview_box = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation("DMX Preview"));
    preview_box->Add(preview, 1, wxEXPAND | wxALL, 2);
    top->Add(preview_box, 3, wxEXPAND | wxALL, 2);
    auto *ok_row = new wxBoxSizer(wxHORIZONTAL);
    ok_row->Add(new wxButton(this, wxID_OK), 0, wxALL, 2);
    ok_row->Add(new wxButton(this, wxID_CANCEL), 0, wxALL, 2);
    top->Add(ok_row, 0, wxALIGN_CENTER | wxALL, 5);

    SetTitle(wxGetTranslation("DMX Grabber"));
    SetSizer(top);
    SetSize(1034, 680);
    // A selection made by code sends no choice event, so the preview is drawn explicitly
    // afterwards. That call reads the spin fields, the choice and the grid, so it has to come
    // after their creation.
    grab_type->SetSelection(grab_rgb);
    update_preview();
    Layout();
    Centre(wxBOTH);
}

void kro_dialogdmxgrabber::update_preview()
{
    // Numbering and recolouring the whole grid first removes the marks of the previous layout.
    // Index 33 falls on row 1, column 1 and shows 34.
    for (int i = 0; i < universe; ++i) {
        const int row = i / preview_columns, column = i % preview_columns;
        preview->SetCellBackgroundColour(row, column, wxColour(250, 250, 250));
        preview->SetCellTextColour(row, column, wxColour(200, 200, 200));
        preview->SetCellValue(row, column, wxString::Format("%d", i + 1));
    }
    const int64_t x = size_x->GetValue(), y = size_y->GetValue();
    const int64_t s = start_channel->GetValue(), p = channels_before->GetValue(), q = channels_after->GetValue();
    const int type = grab_type->GetSelection();
    const int64_t c = type == wxNOT_FOUND ? 0 : int64_t(grab_type_of(type).value_types.size());
    // The start channel is not part of this sum. 10 x 10 RGB pixels with one channel before need
    // 100 x 4 = 400 and fit; as RGBW with two before they need 600 and lead to the warning.
    const int64_t needed = layout_channels();
    if (needed > universe) {
        preview->ForceRefresh();
        // Once per layout: typing and the Tab after it ask only once, and
        // the box's own loop never starts another.
        if (needed != warned_channels && !warning) {
            warned_channels = needed;
            warning = true;
            current_asker().message_box(wxGetTranslation("Warning: sum greater than one Universe!"),
                                        wxGetTranslation("Grabber exceeded"), wxOK | wxICON_ERROR);
            warning = false;
        }
        return;
    }
    // Forgetting the last warned layout makes the warning come back when the user goes from 600
    // channels to 400 and then to 600 again.
    warned_channels = 0;
    int64_t index = s;
    // Marks the next channel and moves on, so the order of the calls below is the order of the
    // channels.
    auto mark = [&](const wxColour &colour, const wxString &letter) {
        // The modulo keeps the cell inside the grid: 20 channels from start 500 mark cells 500 to
        // 511 and then 0 to 7. As at most 512 channels get this far, no cell is marked twice.
        const int cell = int(index % universe);
        preview->SetCellBackgroundColour(cell / preview_columns, cell % preview_columns, colour);
        preview->SetCellValue(cell / preview_columns, cell % preview_columns, letter);
        ++index;
    };
    // Each pixel repeats the same pattern. With two channels before, RGB and two after it reads
    // "<", "-", "r", "g", "b", "-", ">"; a single channel before is just "<" and a single one
    // after just ">".
    for (int64_t pixel = 0; pixel < x * y; ++pixel) {
        for (int64_t k = 0; k < p; ++k)
            mark(before_colour, k == 0 ? "<" : "-");
        if (c > 0) {
            const t_grab_type &g = grab_type_of(type);
            for (int64_t k = 0; k < c; ++k)
                mark(g.colour, g.letters[k]);
        }
        for (int64_t k = 0; k < q; ++k)
            mark(after_colour, k == q - 1 ? ">" : "-");
    }
    preview->ForceRefresh();
}

// The fields reach 100 x 100 pixels with 100 + 4 + 100 channels each, 2,040,000 in total, which is
// why callers compare the result with a limit before building anything from it.
int64_t kro_dialogdmxgrabber::layout_channels() const
{
    const int type = grab_type->GetSelection();
    const int64_t c = type == wxNOT_FOUND ? 0 : int64_t(grab_type_of(type).value_types.size());
    return int64_t(size_x->GetValue()) * size_y->GetValue() *
           (int64_t(channels_before->GetValue()) + c + channels_after->GetValue());
}

// 100 x 100 RGB pixels need 30,000 channels and pass; as RGBW with three channels before they need
// 70,000 and are refused. Beyond one universe the preview warns, but up to this limit the layout
// may still be stored.
bool kro_dialogdmxgrabber::layout_storable() const
{
    const int64_t n = layout_channels();
    if (n <= max_layout_channels)
        return true;
    report_error("DMX Grabber: the layout needs " + std::to_string(n) + " channels, more than the " +
                 std::to_string(max_layout_channels) + " a fixture holds; the fixture stays as it was");
    return false;
}

// Recovers the fields by counting the channels of the first sub-fixture, which stands for all
// pixels. Channels without a value type count as before until the first colour channel and as
// after from then on: two fillers, three colours and one filler give 2 before and 1 after. The
// type then comes from the name of that first colour channel.
void kro_dialogdmxgrabber::read_fixture()
{
    if (!fixture || fixture->subfixtures.empty() || fixture->subfixtures.front().channels.empty())
        return;
    size_x->SetValue(fixture->Matrix_XSiyze);
    size_y->SetValue(fixture->Matrix_YSiyze);
    start_channel->SetValue(fixture->Matrix_DMX_Start);
    const std::vector<kro_fixturechannel> &channels = fixture->subfixtures.front().channels;
    int p = 0, q = 0;
    bool colour_seen = false;
    std::size_t first_colour = 0;
    for (std::size_t k = 0; k < channels.size(); ++k) {
        if (channels[k].ValueType != fixture_value_none) {
            if (!colour_seen)
                first_colour = k;
            colour_seen = true;
        } else if (colour_seen) {
            ++q;
        } else {
            ++p;
        }
    }
    channels_before->SetValue(p);
    channels_after->SetValue(q);
    // Without a colour channel no type follows from the fixture: RGB, with
    // all its channels before.
    int type = grab_rgb;
    if (colour_seen) {
        const std::string &name = channels[first_colour].Name;
        // A name other than "rgb_sum" or "rgbw" is taken as RGB, so the number of colour channels
        // plays no part in the choice.
        type = name == "rgb_sum" ? grab_rgb_sum : name == "rgbw" ? grab_rgbw : grab_rgb;
    }
    grab_type->SetSelection(type);
    update_preview();
}

// Replaces the sub-fixtures and the three matrix values; the fixture's descriptive fields, such as
// its name and manufacturer, stay. The size is not checked here: on_save_fixture asks
// layout_storable first, since a layout is built in memory channel by channel.
void kro_dialogdmxgrabber::write_fixture()
{
    if (!fixture)
        return;
    fixture->subfixtures.clear();
    const int x = size_x->GetValue(), y = size_y->GetValue();
    fixture->Matrix_XSiyze = x;
    fixture->Matrix_YSiyze = y;
    fixture->Matrix_DMX_Start = start_channel->GetValue();
    const int p = channels_before->GetValue(), q = channels_after->GetValue();
    const t_grab_type &g = grab_type_of(grab_type->GetSelection());
    for (int64_t pixel = 0; pixel < int64_t(x) * y; ++pixel) {
        kro_subfixture s;
        // Fillers are told apart from colours by their value type, not by "pre" or "post". The
        // colour channels' name does matter: read_fixture and kro_fixturechannel::value_for both
        // decide by it.
        auto add = [&s](const char *name, int value_type) {
            kro_fixturechannel channel;
            channel.Name = name;
            channel.ValueType = value_type;
            s.channels.push_back(channel);
        };
        for (int k = 0; k < p; ++k)
            add("pre", fixture_value_none);
        std::deque<int> queue(g.value_types.begin(), g.value_types.end());
        while (!queue.empty()) {
            add(g.channel_name, queue.front());
            queue.pop_front();
        }
        for (int k = 0; k < q; ++k)
            add("post", fixture_value_none);
        fixture->subfixtures.push_back(std::move(s));
    }
}

void kro_dialogdmxgrabber::set_artnet_mode()
{
    // Disabled controls keep their values, so the layout can still be read from them.
    for (wxWindow *w : std::initializer_list<wxWindow *>{size_caption, size_x, size_y, load_button, save_button,
                                                        channels_before, grab_type, channels_after, before_caption,
                                                        type_caption, after_caption, preview})
        w->Enable(false);
    // The range shrinks from 0 to 511 down to 0 to 254, so the owner should preset the start
    // universe after this call for it to be judged by the new range.
    start_channel->SetRange(0, 254);
    start_caption->SetLabel(wxGetTranslation("DMX Start Universe"));
    // From here on the start field holds a universe and not a channel, so its changes no longer
    // redraw the preview.
    artnet_mode = true;
}

// The spin handlers cover the arrows and committed values; on_typed covers the keystrokes in
// between.
void kro_dialogdmxgrabber::on_size_x(wxSpinEvent &) { update_preview(); }
void kro_dialogdmxgrabber::on_size_y(wxSpinEvent &) { update_preview(); }
void kro_dialogdmxgrabber::on_channels_before(wxSpinEvent &) { update_preview(); }
void kro_dialogdmxgrabber::on_channels_after(wxSpinEvent &) { update_preview(); }
void kro_dialogdmxgrabber::on_grab_type(wxCommandEvent &) { update_preview(); }

// A number typed into a field counts at once, before Enter or Tab.
void kro_dialogdmxgrabber::on_typed(wxCommandEvent &event)
{
    // The table entry catches text events from any control, so the id picks out the fields that
    // shape the layout.
    const int id = event.GetId();
    if (id == id_size_x || id == id_size_y || id == id_channels_before || id == id_channels_after ||
        (id == id_start_channel && !artnet_mode))
        update_preview();
}

void kro_dialogdmxgrabber::on_start_channel(wxSpinEvent &)
{
    if (!artnet_mode)
        update_preview();
}

void kro_dialogdmxgrabber::on_load_fixture(wxCommandEvent &)
{
    if (!fixture)
        return;
    kro_fixturesaver saver(this, fixture);
    // read_fixture returns without drawing when the fixture has no channels, so the preview is
    // redrawn separately.
    if (saver.load_dialog(false)) {
        read_fixture();
        update_preview();
    }
}

void kro_dialogdmxgrabber::on_save_fixture(wxCommandEvent &)
{
    // The check must come before write_fixture, which clears the sub-fixtures at once; a refused
    // layout thus leaves the fixture untouched. The fixture takes over the fields before the file
    // dialog opens, whatever the user answers there.
    if (!fixture || !layout_storable())
        return;
    write_fixture();
    kro_fixturesaver saver(this, fixture);
    saver.save_as_dialog();
}

// --- the fixture file object

kro_fixturesaver::kro_fixturesaver(kro_dialogdmxgrabber *dialog, kro_fixture *fixture)
    : kro_filesaveable("fixture", "*.kro_dmx_fixture", wxGetTranslation("Please Select a Fixture File")),
      fixture(fixture), dialog(dialog)
{
}

// The path is passed as UTF-8. A null fixture counts as a failed save.
bool kro_fixturesaver::save_file(const wxFileName &file)
{
    return fixture && fixture->save_file(file.GetFullPath().utf8_string());
}

// A failed load has already been reported by kro_fixture::load_file and leaves the dialog's fields
// alone. The return value does not tell success from failure.
bool kro_fixturesaver::load_file(const wxFileName &file)
{
    if (fixture && fixture->load_file(file.GetFullPath().utf8_string()) && dialog)
        dialog->read_fixture();
    return true;
}
