#pragma once
// A playlist with one page of cels, on a fresh widget registry.
#include <memory>
#include <string>

#include <tinyxml.h>

#include "kro_widget_fixture.h"
#include "playlist/kro_playlist.h"
#include "playlist/kro_playlistcontainer.h"
#include "playlist/kro_playlistitem.h"

class playlist_test : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        global_playlist = &playlist;
    }
    void TearDown() override
    {
        pages.clear();
        playlist.pages.clear();
        global_playlist = nullptr;
        widget_test::TearDown();
    }
    kro_playlistcontainer &add_page(int columns, int cues)
    {
        pages.push_back(std::make_unique<kro_playlistcontainer>(&playlist, columns, cues));
        playlist.pages.push_back(pages.back().get());
        return *pages.back();
    }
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

    kro_playlist playlist;
    std::vector<std::unique_ptr<kro_playlistcontainer>> pages;
};
