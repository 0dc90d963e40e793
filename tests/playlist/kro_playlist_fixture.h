#pragma once
// A playlist with one page of cels, on a fresh widget registry.
#include <memory>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <tinyxml.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

#include "core/kro_framestate.h"
#include "io/kro_iodmx.h"
#include "kro_widget_fixture.h"
#include "playlist/kro_playlist.h"
#include "playlist/kro_playlistcontainer.h"
#include "playlist/kro_playlistitem.h"
#include "widgets/kro_asker.h"

// Answers the file dialog with the chosen path (cancels when there is none)
// and records the wildcards asked with and the message boxes shown.
class recording_asker : public kro_asker {
public:
    bool choose_file(const kro_file_request &request, kro_file_reply &reply) override
    {
        wildcards.push_back(request.wildcard);
        if (chosen.empty())
            return false;
        reply.paths.Add(wxString::FromUTF8(chosen));
        return true;
    }
    int message_box(const wxString &message, const wxString &caption, long) override
    {
        boxes.push_back(caption + "|" + message);
        return wxID_YES;
    }
    wxSize display_size() override { return {1920, 1080}; }
    std::string chosen;
    std::vector<wxString> boxes, wildcards;
};

// Acts on every dialog that opens modally, then ends it, once its loop runs
// (an action answering wxID_NONE leaves it open); records the titles.
class ending_hook : public wxModalDialogHook {
public:
    explicit ending_hook(std::function<int(wxDialog &)> act) : act(std::move(act)) { Register(); }
    ~ending_hook() override { Unregister(); }

protected:
    int Enter(wxDialog *dialog) override
    {
        ++opened;
        titles.push_back(dialog->GetTitle().utf8_string());
        suspended_while_open = frames_suspended.load();
        wxTheApp->CallAfter([this, dialog] {
            const int result = act(*dialog);
            if (result != wxID_NONE)
                dialog->EndModal(result);
        });
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}

public:
    std::function<int(wxDialog &)> act;
    int opened = 0;
    bool suspended_while_open = false;
    std::vector<std::string> titles;
};

class playlist_test : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        playlist = std::make_unique<kro_playlist>();
        // The tests make the pages they need.
        playlist->delete_pages();
        global_playlist = playlist.get();
    }
    void TearDown() override
    {
        global_playlist = nullptr;
        playlist.reset();
        widget_test::TearDown();
    }
    kro_playlistcontainer &add_page(int columns, int cues) { return playlist->add_page(columns, cues); }
    static kro_playlistitem &cel(kro_playlistcontainer &page, int column, int cue)
    {
        return *page.cel_at(column, cue).get_or_null();
    }
    // The cel's element as the file holds it.
    static std::string element_text(kro_playlistitem &c)
    {
        TiXmlElement column("Column");
        c.save(&column);
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        column.FirstChildElement()->Accept(&printer);
        return printer.CStr();
    }
    // Changes the record of a cel in place.
    template <class F>
    static void edit(kro_playlistitem &c, F change)
    {
        kro_playlistitem_state s = c.get_state();
        change(s);
        c.set_state(s);
    }

    std::unique_ptr<kro_playlist> playlist;
};

// A playlist whose cels send 255 on DMX channel 100 x column + row, so that
// the universe shows which cels ran.
class dmx_playlist_test : public playlist_test {
protected:
    void SetUp() override
    {
        playlist_test::SetUp();
        global_iodmx = &dmx;
    }
    void TearDown() override
    {
        global_iodmx = nullptr;
        playlist_test::TearDown();
    }
    kro_playlistcontainer &dmx_page(int columns, int cues)
    {
        kro_playlistcontainer &page = add_page(columns, cues);
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < cues; ++r)
                edit(cel(page, c, r), [&](kro_playlistitem_state &s) {
                    s.Type = int(cel_type::send_dmx);
                    s.DMXChannel = 100 * c + r;
                    s.DMXValue = 255;
                });
        return page;
    }
    // The channels sent since the last call.
    std::set<int> fired()
    {
        uint8_t universe[kro_iodmx::universe_size];
        dmx.copy_out_universe(universe);
        std::set<int> channels;
        for (int i = 0; i < kro_iodmx::universe_size; ++i)
            if (universe[i] == 255) {
                channels.insert(i);
                dmx.set_channel(0, unsigned(i), 0);
            }
        return channels;
    }
    kro_iodmx dmx;
};
