// The preload bank's places, its file, its queue filled one place per frame
// and the import of many media files.
#include "clips/kro_preloadbank.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <wx/filedlg.h>

#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "kro_media_test_support.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "kro_showchanged_counter.h"
#include "media/kro_globalmediacache.h"
#include "widgets/kro_asker.h"

namespace {

// Reads the bytes unchanged, so comparisons see the exact line ends. A file that cannot be opened
// gives an empty string.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string &path, const std::string &text)
{
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary) << text;
}

// The files the import dialog returns and the start place typed.
class import_asker : public kro_asker {
public:
    // An empty list of files plays the cancelled dialog. The style is kept so a test can check
    // which flags were asked for.
    bool choose_file(const kro_file_request &request, kro_file_reply &reply) override
    {
        style = request.style;
        reply.paths = files;
        return !files.IsEmpty();
    }
    int message_box(const wxString &message, const wxString &caption, long) override
    {
        boxes.push_back({message, caption});
        return wxID_YES;
    }
    // Returns the scripted start without holding it to the range, which lets a test answer -1 for
    // a cancelled entry.
    long number_entry(const wxString &, const wxString &, const wxString &, long value, long minimum,
                      long maximum) override
    {
        asked_range = {value, minimum, maximum};
        return start;
    }
    wxSize display_size() override { return wxSize(1920, 1080); }

    wxArrayString files;
    long start = 1;
    long style = 0;
    std::vector<long> asked_range;
    std::vector<std::pair<wxString, wxString>> boxes;
};

// Fixture with a bank of 5 rows and 3 columns, three media and an asker that answers from its
// fields instead of opening dialogs.
class PreloadBank : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        install_upward_hooks();
        // The asker is a member and dies with the fixture, so TearDown must put the previous one
        // back.
        previous_asker = set_asker(&asker);
        // Made before the bank and deleted after it, so the cache is there for as long as the bank
        // lives.
        global_mediacache = new kro_globalmediacache;
        bank.reset(new kro_preloadbank);
        bank->create_places(5, 3);
        for (int i = 0; i < 3; ++i) {
            media.push_back(std::make_unique<kro_test_medium>());
            ASSERT_TRUE(media.back()->set_format(320, 240, 100, 40.0f, false, false));
            // Gives each medium a path of its own; no file is created there.
            media.back()->source_file = dir.file("clip" + std::to_string(i) + ".mov");
        }
    }
    void TearDown() override
    {
        bank.reset();
        delete global_mediacache;
        global_mediacache = nullptr;
        set_asker(previous_asker);
        widget_test::TearDown();
    }
    kro_preloadclip &place(int number) { return bank->places[size_t(number - 1)]->clip; }
    // Places 1, 5 and 15 hold a medium; each has a comment naming it.
    void fill_three()
    {
        const int numbers[] = {1, 5, 15};
        for (int i = 0; i < 3; ++i) {
            // The clip gets a plain pointer; the vector of the fixture stays the owner, and
            // TearDown drops the bank before the media go.
            place(numbers[i]).set_media(media[size_t(i)].get());
            place(numbers[i]).comment = "place " + std::to_string(numbers[i]);
        }
    }
    // The "place" of every element under the root, in document order.
    static std::vector<int> stored_places(const std::string &path)
    {
        TiXmlDocument document;
        EXPECT_TRUE(document.LoadFile(path.c_str()));
        std::vector<int> out;
        if (TiXmlElement *root = document.FirstChildElement("kroventis_preload_file"))
            for (TiXmlElement *e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
                // TinyXML leaves n alone when the attribute is missing, so -1 marks an element
                // without a place.
                int n = -1;
                e->QueryIntAttribute("place", &n);
                out.push_back(n);
            }
        return out;
    }
    // Applies the queue as the painted frames would, noting each filled place.
    std::vector<std::string> fill_by_frames(kro_preloadbank &b)
    {
        // Comments are collected in the order in which they first appear. A filled place with an
        // empty comment, or one that repeats an earlier comment, leaves no trace in the result.
        std::vector<std::string> comments;
        // Each call applies one queued place and the loop ends at the first false, when the queue
        // has nothing more to give.
        while (b.apply_one_pending()) {
            for (auto &p : b.places)
                if (!p->clip.comment.empty() &&
                    std::find(comments.begin(), comments.end(), p->clip.comment.utf8_string()) == comments.end())
                    comments.push_back(p->clip.comment.utf8_string());
        }
        return comments;
    }

    kro_test::temp_dir dir{"kro_preloadbank"};
    import_asker asker;
    kro_asker *previous_asker = nullptr;
    std::vector<std::unique_ptr<kro_test_medium>> media;
    std::unique_ptr<kro_preloadbank> bank;
};

TEST_F(PreloadBank, PlacesAreNumberedAndSizedLikeTheirClips)
{
    ASSERT_EQ(bank->places.size(), 15u);
    EXPECT_EQ(place(3).title, "Preload 3");
    kro_preloadspacebase &first = *bank->places[0];
    EXPECT_FLOAT_EQ(first.place_width(), 4.0f);
    EXPECT_FLOAT_EQ(first.place_height(), 4.0f);
    // With a width of 4.0 and a gap of 0.4 the pitch is 4.4, so the sum checked below is 0.8 +
    // 13.2 = 14.
    EXPECT_FLOAT_EQ(first.gap(), 0.4f);
    EXPECT_FLOAT_EQ(first.vertical_gap(), 0.4f);
    // Three columns of boxes 4 wide: 2 gaps and 3 pitches of 4.4.
    EXPECT_FLOAT_EQ(2 * first.gap() + 3 * (first.gap() + first.place_width()), 14.0f);
    EXPECT_EQ(first.button.get_type_code(), 15);
    EXPECT_EQ(first.button.get_parent().get_or_null(), &first.clip);

    kro_preloadbank none;
    // Without rows there are no places, whatever the number of columns.
    none.create_places(0, 3);
    EXPECT_TRUE(none.places.empty());
}

TEST_F(PreloadBank, ReleasesOpenAndClosePlaces)
{
    // Index 1 is place 2, empty here: a place opens without a medium.
    kro_preloadspacebase &p = *bank->places[1];
    p.command(1, 0, 0, 0);  // a press does nothing
    EXPECT_FALSE(p.is_open());
    p.command(1, 0, 0, 1);
    EXPECT_TRUE(p.is_open());
    EXPECT_TRUE(p.clip.settings_open);
    p.command(2, 0, 0, 1);
    EXPECT_FALSE(p.is_open());
    EXPECT_FALSE(p.clip.settings_open);
    // A command that neither opens nor closes leaves the place as it was.
    p.command(7, 0, 0, 1);
    EXPECT_FALSE(p.is_open());
}

TEST_F(PreloadBank, SavesFilledPlacesAndLoadsThemBackOnePerFrame)
{
    fill_three();
    const std::string path = dir.file("three.kropreload");
    ASSERT_TRUE(bank->save_file(path));
    const std::string text = read_text(path);
    // Searching backwards from position 0 can match at the very start alone, so this pins the
    // first bytes of the file, the order of the attributes included.
    EXPECT_EQ(text.rfind("<kroventis_preload_file version=\"2614\">\n    <clipdescription place=\"0\" "
                         "track_placement_index=\"0\" layer_placement_index=\"0\" comment=\"place 1\">\n"
                         "        <Clip ",
                         0),
              0u)
        << text;
    // The file holds filled places only and counts them from 0: places 1, 5 and 15 become 0, 4 and
    // 14.
    EXPECT_EQ(stored_places(path), (std::vector<int>{0, 4, 14}));
    TiXmlDocument document;
    ASSERT_TRUE(document.LoadFile(path.c_str()));
    TiXmlElement *first = document.RootElement()->FirstChildElement();
    ASSERT_TRUE(first->FirstChildElement("Clip") && first->FirstChildElement("Layer"));
    EXPECT_EQ(first->FirstChildElement("Clip")->NextSiblingElement()->ValueStr(), "Layer");
    EXPECT_EQ(kro_test::run_shell("xmllint --noout '" + path + "'"), 0);

    kro_preloadbank loaded;
    loaded.create_places(5, 3);
    ASSERT_TRUE(loaded.load_file(path));
    EXPECT_EQ(loaded.current_file, path);
    EXPECT_EQ(loaded.version, 2614);
    // Loading fills the queue and not the places; the clips change when the queue is applied
    // below.
    ASSERT_EQ(loaded.pending.size(), 3u);
    EXPECT_EQ(fill_by_frames(loaded), (std::vector<std::string>{"place 1", "place 5", "place 15"}));
    EXPECT_EQ(loaded.places[4]->clip.comment, "place 5");
    EXPECT_EQ(loaded.places[1]->clip.comment, "");
}

TEST_F(PreloadBank, ReadsEveryElementAfterTheFirstDescriptionAndTheLastOfAPlace)
{
    const std::string path = dir.file("odd.kropreload");
    // Index 2 comes twice and the later element wins. The element named other is read as well,
    // since names after the first are not checked. Index 15 lies beyond the last one, 14, and is
    // dropped. An element without a place goes to index 0.
    write_text(path, "<kroventis_preload_file version=\"7\">"
                     "<clipdescription place=\"2\" comment=\"first\"/>"
                     "<other place=\"3\" comment=\"other element\"/>"
                     "<clipdescription place=\"2\" comment=\"second\"/>"
                     "<clipdescription place=\"15\" comment=\"beyond\"/>"
                     "<clipdescription comment=\"no place\"/>"
                     "</kroventis_preload_file>");
    ASSERT_TRUE(bank->load_file(path));
    EXPECT_EQ(bank->version, 7);
    // The order is that of the indices 0, 2 and 3, not that of the document.
    EXPECT_EQ(fill_by_frames(*bank), (std::vector<std::string>{"no place", "second", "other element"}));
}

TEST_F(PreloadBank, VersionOfTheFile)
{
    // A version that is missing or is not a number reads as 0, and the file still loads.
    const std::vector<std::pair<std::string, int>> cases = {
        {"version=\"1\"", 1}, {"version=\"2600\"", 2600}, {"version=\"2614\"", 2614}, {"", 0}, {"version=\"x\"", 0}};
    int n = 0;
    for (const auto &c : cases) {
        const std::string path = dir.file("v" + std::to_string(n++) + ".kropreload");
        // A root without children is a valid file with nothing to queue.
        write_text(path, "<kroventis_preload_file " + c.first + "/>");
        ASSERT_TRUE(bank->load_file(path)) << c.first;
        EXPECT_EQ(bank->version, c.second) << c.first;
    }
}

TEST_F(PreloadBank, FilesBeyondTheReadersLimitsAreRefusedWithTheirName)
{
    for (const kro_test::xml_limit_case &c : kro_test::xml_limit_cases()) {
        const std::string path = dir.file(c.name + ".kropreload");
        kro_test::write_xml_limit_case(path, c, "kroventis_preload_file");
        // A new log for each case, so a message from an earlier one cannot satisfy the check.
        capture_log log;
        const bool read = bank->load_file(path);
        // A case without a refusal text lies within the limits and has to load.
        if (c.refusal) {
            EXPECT_FALSE(read) << c.name;
            EXPECT_TRUE(log.contains("Could not load preload " + path + ": " + c.refusal)) << c.name;
        } else {
            EXPECT_TRUE(read) << c.name;
        }
    }
}

TEST_F(PreloadBank, AFileThatDoesNotLoadChangesNothing)
{
    fill_three();
    const std::string good = dir.file("good.kropreload");
    ASSERT_TRUE(bank->save_file(good));
    bank->current_file = good;
    // One entry that is still queued: a refused file must not clear the queue, which is why its
    // size is checked to be 1 below.
    bank->pending[6].filename = dir.file("queued.mov");

    const std::string text = read_text(good);
    // Half of a good file leaves elements open, the foreign one is well formed under the wrong
    // root, and the text of the missing one is not used because no file is written for it.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"truncated", text.substr(0, text.size() / 2)},
        {"malformed", "<kroventis_preload_file version=\"2614\"><clipdescription place=\"1\"></oops>"},
        {"foreign", "<playlist version=\"2614\"><clipdescription place=\"1\"/></playlist>"},
        {"missing", ""},
    };
    for (const auto &c : bad) {
        const std::string path = dir.file(c.first + ".kropreload");
        if (c.first != "missing")
            write_text(path, c.second);
        capture_log log;
        EXPECT_FALSE(bank->load_file(path)) << c.first;
        EXPECT_TRUE(log.contains("Could not load preload " + path)) << c.first;
        EXPECT_EQ(bank->current_file, good) << c.first;
        EXPECT_EQ(bank->pending.size(), 1u) << c.first;
        EXPECT_EQ(place(5).get_media(), media[1].get()) << c.first;
        EXPECT_EQ(place(5).comment, "place 5") << c.first;
    }
    capture_log log;
    // Loaded once more with a log of its own, because the message about a file cut short should
    // also name the row where reading stopped.
    bank->load_file(dir.file("truncated.kropreload"));
    EXPECT_TRUE(log.contains("(row ")) << (log.lines.empty() ? "" : log.lines.back());
}

TEST_F(PreloadBank, FailedWritesAreReported)
{
    fill_three();
    // The folders above the file do not exist, so there is nowhere to create it.
    const std::string path = dir.file("no/such/folder/x.kropreload");
    capture_log log;
    EXPECT_FALSE(bank->save_file(path));
    EXPECT_TRUE(log.contains("Could not save preload " + path));

    // The old file stays whole when a write fails part-way: nothing but the
    // finished file ever takes its name.
    const std::string kept = dir.file("kept.kropreload");
    ASSERT_TRUE(bank->save_file(kept));
    const std::string before = read_text(kept);
    // Write permission is taken from the folder and not from the file: that stops a new file from
    // being created in it or renamed over the old one.
    ASSERT_EQ(kro_test::run_shell("chmod a-w '" + dir.path() + "'"), 0);
    const bool saved = bank->save_file(kept);
    // Given back before anything is compared, so the folder can be written to and removed again
    // whatever the outcome.
    kro_test::run_shell("chmod u+w '" + dir.path() + "'");
    if (!saved) {  // root writes anyway
        EXPECT_EQ(read_text(kept), before);
    }
}

TEST_F(PreloadBank, ImportQueuesFromTheStartPlaceAndWarnsOfTheRest)
{
    for (int i = 1; i <= 7; ++i)
        asker.files.Add(dir.file("m" + std::to_string(i) + ".png"));
    // Seven files from place 12 on: places 12 to 15 take four of them and 7 - 4 = 3 are reported
    // as missing.
    asker.start = 12;
    show_change_counter changes;
    bank->load_media_files();
    EXPECT_GT(changes.marks, 0) << "the queued places mark the show changed";
    // The entry offers 1 and allows 1 to 15, the number of places.
    EXPECT_EQ(asker.asked_range, (std::vector<long>{1, 1, 15}));
    EXPECT_TRUE(asker.style & wxFD_MULTIPLE);
    ASSERT_EQ(bank->pending.size(), 4u);
    // Place 12 has index 11, so file m1 is queued at 11 and m4 at 14.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bank->pending[11 + i].filename, dir.file("m" + std::to_string(i + 1) + ".png"));
    ASSERT_EQ(asker.boxes.size(), 1u);
    EXPECT_EQ(asker.boxes[0].second, "Warning");
    EXPECT_NE(asker.boxes[0].first.Find("missing (3)"), wxNOT_FOUND);

    // A cancelled start place queues nothing and warns of nothing.
    bank->pending.clear();
    asker.boxes.clear();
    // -1 is what a cancelled wxWidgets number entry returns.
    asker.start = -1;
    changes.marks = 0;
    bank->load_media_files();
    EXPECT_TRUE(bank->pending.empty());
    EXPECT_EQ(changes.marks, 0);
    EXPECT_TRUE(asker.boxes.empty());
}

TEST_F(PreloadBank, DefaultFileIsRewrittenOnlyAfterLoadingItWithQueuedPlacesKept)
{
    const std::string file = kro_preloadbank::default_file();
    // The folder of the default file may not exist yet, and saving does not get a chance to
    // succeed without it.
    kro_test::run_shell("mkdir -p \"$(dirname '" + file + "')\"");
    fill_three();
    ASSERT_TRUE(bank->save_file(file));

    // Loaded, then closed while the places still refill: every place stays,
    // the one with a queued media file as that file.
    ASSERT_TRUE(bank->load_file(file));
    // Index 8 is place 9, which the loaded file leaves empty. Its queued medium has to reach the
    // saved file as well.
    bank->pending[8].filename = dir.file("late.mov");
    bank->save_default();
    // Saving the default file also empties the bank, so it is a last step and not one to call
    // during a show.
    EXPECT_TRUE(bank->places.empty());
    // Indices 0, 4 and 14 come from the loaded file and 8 from the queued medium, though none of
    // them was applied to a place.
    EXPECT_EQ(stored_places(file), (std::vector<int>{0, 4, 8, 14}));
    EXPECT_NE(read_text(file).find("movie=\"" + dir.file("late.mov") + "\""), std::string::npos);

    // After loading another file the default file is left alone.
    const std::string other = dir.file("other.kropreload");
    write_text(other, "<kroventis_preload_file version=\"2614\"/>");
    kro_preloadbank second;
    second.create_places(5, 3);
    ASSERT_TRUE(second.load_file(other));
    // This bank is empty; had it written the default file, the four stored places would be gone.
    second.save_default();
    EXPECT_EQ(stored_places(file), (std::vector<int>{0, 4, 8, 14}));
    // Removed so that a later test does not find a default file it did not write.
    std::remove(file.c_str());
}

}  // namespace
