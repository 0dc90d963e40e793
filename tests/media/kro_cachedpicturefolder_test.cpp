/*
 * Tests how numbered pictures in a folder are recognised as an image sequence and then opened and
 * played as one medium. The detection tests go from collect_sequence_files and sort_sequence_files
 * to is_image_sequence, whose question is answered by a scripted asker or a modal dialog hook and
 * whose answer ends up in the configuration. The medium tests write small pictures, open one of
 * them and check size, period, frames, source times and error texts. The tests share one
 * configuration, so the fixture writes its settings again before each test. Several tests call
 * open on a second thread, where no question is asked, and join it before they read the result.
 */
#include "media/kro_cachedpicturefolder.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/kro_config.h"
#include "core/kro_loadprogress.h"
#include "core/kro_peeraccess.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "kro_media_askers.h"
#include "kro_test_toolkit.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_asker.h"

// After the toolkit headers, which its Windows type names confuse.
#include <FreeImage.h>

namespace {

// Answers every question with one button and remembers what it was asked.
struct sequence_asker : scripted_media_asker {
    explicit sequence_asker(int answer) : scripted_media_asker(answer) {}
};

// Empty files are enough where only names count: is_image_sequence is expected to accept them as
// they are. Opening a medium needs at least a real first picture, which write_png makes.
void touch(const std::string &path) { kro_test::write_file(path, ""); }

// A picture of one colour, 24 bits.
void write_png(const std::string &path, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    FIBITMAP *bitmap = FreeImage_Allocate(w, h, 24);
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
    // on, so later errors there may stem from a picture that was never written.
    ASSERT_NE(bitmap, nullptr);
    for (int y = 0; y < h; ++y) {
        // FreeImage pads its rows to a multiple of four bytes, so each row is fetched by number. A
        // picture 3 wide has 9 colour bytes but rows of 12, and stepping by w * 3 would drift.
        BYTE *row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < w; ++x) {
            // The FI_RGBA_ constants are the byte offsets of the channels on this platform, so the
            // code doesn't assume that red comes first.
            row[x * 3 + FI_RGBA_RED] = r;
            row[x * 3 + FI_RGBA_GREEN] = g;
            row[x * 3 + FI_RGBA_BLUE] = b;
        }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);
}

// With no slash in the path, rfind gives npos and npos + 1 wraps to 0, so the whole string is
// returned.
std::string name_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Gives each test a new object with its own folder and freshly written settings. cfg and dir are
// members, so both exist before the constructor body runs.
class PictureFolder : public ::testing::Test {
protected:
    PictureFolder()
    {
        kro_test::start_toolkit_or_console();
        // Later tests rely on this: DetectionOffWinsOverAnExistingCacheFolder turns the setting
        // off and leaves it off.
        cfg->set_bool("/media/imagesequences/", "open", true);
        // An index into the list of rates, not a rate. Index 0 gives the frame period of 40 that
        // the open test expects.
        cfg->set_int("/compression/", "framespersecond", 0);
        cfg->set_int("/filecache/", "usecache", 2);
        cfg->set_string("/filecache/", "relpath", "cache");
    }
    // The stored answer of the folder's question.
    std::string stored(const std::string &folder)
    {
        std::string key = folder;
        // The default "unknown" differs from both stored answers, read_as_pic and
        // read_as_img_sequence, so a test can tell that nothing was stored for the folder.
        return cfg->get_string("/media/mediafilesettings/" + kro_config::sanitize_key(key), "internal_externalcodec",
                               "unknown");
    }
    singleton_ref<kro_config> cfg;
    kro_test::temp_dir dir{"kro_sequence"};
};

}  // namespace

TEST_F(PictureFolder, SequenceNamesFindTheirFilesInNumberOrder)
{
    // Padding to four digits gives shot0001.jpg to shot0300.jpg. Together with the upper-case file
    // below that makes the 301 files expected in the first case.
    for (int i = 1; i <= 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "shot%04d.jpg", i);
        touch(dir.file(name));
    }
    // Differs from the others in the case of both name and extension, yet is counted with them and
    // comes last, so matching and sorting must ignore case.
    touch(dir.file("SHOT0301.JPG"));
    touch(dir.file("shot01.jpg"));     // other digit count
    touch(dir.file("shot0001.png"));   // other extension
    // The name fits the pattern and 400 would sort last, so the expected last name SHOT0301.JPG
    // shows that folders are left out.
    std::filesystem::create_directory(dir.file("shot0400.jpg"));  // a folder
    for (const char *name : {"clip-11.png", "clip-12.png", "clip-13.png", "0001.png", "0002.png", "0003.png",
                             "title.png", "frame7", "frame8", "frame9", "two01.png", "two02.png", "m1.mp4", "m2.mp4",
                             "m3.mp4"})
        touch(dir.file(name));

    // digits is the expected return value of collect_sequence_files, and files the number of paths
    // it collects. The two are independent: frame8 gives one digit but no files, so a digit count
    // above 0 doesn't mean that anything was found.
    const struct {
        const char *file;
        int digits;
        size_t files;
        const char *first, *last;
    } cases[] = {
        {"shot0001.jpg", 4, 301, "shot0001.jpg", "SHOT0301.JPG"},
        {"clip-12.png", 2, 3, "clip-11.png", "clip-13.png"},
        {"0001.png", 4, 3, "0001.png", "0003.png"},
        {"title.png", 0, 0, nullptr, nullptr},
        {"frame8", 1, 0, nullptr, nullptr},  // the pattern ends in "." and matches nothing
        {"two01.png", 2, 2, "two01.png", "two02.png"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> files;
        EXPECT_EQ(collect_sequence_files(dir.file(c.file), files), c.digits) << c.file;
        ASSERT_EQ(files.size(), c.files) << c.file;
        // Cases without a first name have an empty list, on which front() and back() would be
        // undefined.
        if (!c.first)
            continue;
        // Sorting comes before the look at front and back, so the test demands no particular order
        // from collect_sequence_files itself.
        sort_sequence_files(files, c.digits);
        EXPECT_EQ(name_of(files.front()), c.first) << c.file;
        EXPECT_EQ(name_of(files.back()), c.last) << c.file;
    }
    // Frame 300 of the shot sequence is the upper-case file's neighbour.
    std::vector<std::string> shots;
    collect_sequence_files(dir.file("shot0001.jpg"), shots);
    sort_sequence_files(shots, 4);
    // Index 299 is the 300th file. In plain byte order the capital S would put SHOT0301.JPG first,
    // and this entry would be shot0299.jpg.
    EXPECT_EQ(name_of(shots[299]), "shot0300.jpg");

    // Fewer than three files, no digits, no extension or no picture: never a
    // sequence, and nobody is asked.
    sequence_asker asker(wxID_YES);
    asker_scope scope(&asker);
    // m1.mp4 to m3.mp4 are three files numbered in a row, so m2.mp4 is kept out by its kind and
    // not by a lack of neighbours.
    for (const char *file : {"two01.png", "title.png", "frame8", "m2.mp4"})
        EXPECT_FALSE(is_image_sequence(dir.file(file))) << file;
    EXPECT_TRUE(asker.messages.empty());
    // The question names the count and the numbered name.
    EXPECT_TRUE(is_image_sequence(dir.file("clip-12.png")));
    // An ASSERT, because the first caption and message are read next and would not exist if nobody
    // had been asked.
    ASSERT_EQ(asker.messages.size(), 1u);
    EXPECT_EQ(asker.captions[0], "Image Sequence detected");
    // Each digit of the number becomes one X, so clip-12.png with its two digits is shown as
    // clip-XX.png.
    EXPECT_EQ(asker.messages[0],
              "Image sequence of 3 images found: clip-XX.png\nDo you want to import this as a sequence?");
}

TEST_F(PictureFolder, TheFoldersAnswerIsAskedOnceAndStored)
{
    for (const char *name : {"a1.png", "a2.png", "a3.png"})
        touch(dir.file(name));
    {
        // The inner block ends the scope of this asker before the next one is installed, so the
        // two never overlap.
        sequence_asker no(wxID_NO);
        asker_scope scope(&no);
        EXPECT_FALSE(is_image_sequence(dir.file("a1.png")));
        EXPECT_FALSE(is_image_sequence(dir.file("a2.png")));  // stored: not asked again
        EXPECT_EQ(no.messages.size(), 1u);
    }
    EXPECT_EQ(stored(dir.path()), "read_as_pic");

    // A second folder is needed because the first one now has a stored answer and would not ask
    // again.
    kro_test::temp_dir other("kro_sequence_yes");
    for (const char *name : {"b1.png", "b2.png", "b3.png"})
        touch(other.file(name));
    sequence_asker yes(wxID_YES);
    asker_scope scope(&yes);
    // Off the GUI thread and for a peer: a sequence, nothing asked or stored.
    bool off_thread = false;
    // join comes before the read of off_thread, which the thread writes through a reference.
    // Without it the two accesses would race.
    std::thread([&] { off_thread = is_image_sequence(other.file("b1.png")); }).join();
    EXPECT_TRUE(off_thread);
    {
        // The block limits the peer scope to this one call, so the calls further down count as the
        // user's own and may ask.
        kro_peer_scope peer;
        EXPECT_TRUE(is_image_sequence(other.file("b2.png")));
    }
    EXPECT_TRUE(yes.messages.empty());
    // Still nothing stored, which is why the next call for b1.png has to ask. Had either call
    // above stored its result, the count of one message below would be zero.
    EXPECT_EQ(stored(other.path()), "unknown");
    EXPECT_TRUE(is_image_sequence(other.file("b1.png")));
    EXPECT_TRUE(is_image_sequence(other.file("b3.png")));
    EXPECT_EQ(yes.messages.size(), 1u);
    EXPECT_EQ(stored(other.path()), "read_as_img_sequence");

    // A name that starts with a non-ASCII letter is never a sequence.
    for (const char *name : {"\xc3\xa9t\xc3\xa9" "1.png", "\xc3\xa9t\xc3\xa9" "2.png", "\xc3\xa9t\xc3\xa9" "3.png"})
        touch(dir.file(name));
    // \xc3\xa9 is the UTF-8 form of one accented letter. The literal is split before the 1 because
    // a hex escape takes in all hex digits that follow, so \xa91 would be read as a single escape.
    EXPECT_FALSE(is_image_sequence(dir.file("\xc3\xa9t\xc3\xa9" "1.png")));
    EXPECT_EQ(yes.messages.size(), 1u);
}

// "Show-A" and "show_a" make the same key: each keeps its own answer.
TEST_F(PictureFolder, FoldersWhoseNamesMakeTheSameKeyKeepTheirOwnAnswers)
{
    const std::string first = dir.file("Show-A"), second = dir.file("show_a");
    for (const std::string &folder : {first, second}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        for (const char *name : {"/c1.png", "/c2.png", "/c3.png"})
            touch(folder + name);
    }
    {
        // The first folder gets No and the second gets Yes. With opposite answers, a shared key
        // would show at once as a wrong result for one of them.
        sequence_asker no(wxID_NO);
        asker_scope scope(&no);
        EXPECT_FALSE(is_image_sequence(first + "/c1.png"));
        EXPECT_EQ(no.messages.size(), 1u);
    }
    {
        sequence_asker yes(wxID_YES);
        asker_scope scope(&yes);
        EXPECT_TRUE(is_image_sequence(second + "/c1.png"));
        EXPECT_TRUE(is_image_sequence(second + "/c2.png"));
        // One message for two calls: the second folder asks although the first has an answer under
        // the same sanitised key, and then finds its own answer again.
        EXPECT_EQ(yes.messages.size(), 1u);
    }
    // A last round in which both folders must answer from what is stored. The asker is there only
    // to record a question, and none may arrive.
    sequence_asker none(wxID_CANCEL);
    asker_scope scope(&none);
    EXPECT_FALSE(is_image_sequence(first + "/c2.png"));
    EXPECT_TRUE(is_image_sequence(second + "/c3.png"));
    EXPECT_TRUE(none.messages.empty());
    // Only the first folder is looked up under the plain sanitised key. The second folder's answer
    // is checked through is_image_sequence alone, so the test leaves open where it is kept.
    EXPECT_EQ(stored(first), "read_as_pic");
}

TEST_F(PictureFolder, DetectionOffWinsOverAnExistingCacheFolder)
{
    for (const char *name : {"c1.png", "c2.png", "c3.png"})
        touch(dir.file(name));
    const std::string cache = kro_cached_media::cache_folder_for(dir.file("c1.png"), kro_kind_picturefolder);
    // The folder's mere existence is what counts here, as nothing is put into it.
    // create_directories also makes the missing parent folders.
    std::filesystem::create_directories(cache);
    // The answer is No, so the true result below can't come from a question.
    sequence_asker asker(wxID_NO);
    asker_scope scope(&asker);
    EXPECT_TRUE(is_image_sequence(dir.file("c1.png")));  // the cache folder says so
    cfg->set_bool("/media/imagesequences/", "open", false);
    EXPECT_FALSE(is_image_sequence(dir.file("c1.png")));
    EXPECT_TRUE(asker.messages.empty());
}

TEST_F(PictureFolder, OpenTakesItsFramePeriodFromTheCompressionRate)
{
    for (int i = 1; i <= 3; ++i)
        write_png(dir.file("f" + std::to_string(i) + ".png"), 8, 4, 10, 20, 30);
    // Off the GUI thread the cache check asks nothing and keeps the rate.
    const struct {
        int index;
        bool opens;
        float period;
    } cases[] = {{0, true, 40.0f}, {3, true, 16.666666f}, {5, true, 10.0f}, {7, false, 0.0f}, {-1, false, 0.0f}};
    for (const auto &c : cases) {
        cfg->set_int("/compression/", "framespersecond", c.index);
        // A new medium for each case, so that no period, frame count or error text is left over
        // from the case before.
        kro_cachedpicturefolder medium;
        bool opened = false;
        std::thread([&] { opened = medium.open(dir.file("f2.png")); }).join();
        EXPECT_EQ(opened, c.opens) << c.index;
        if (c.opens) {
            EXPECT_FLOAT_EQ(medium.frame_period, c.period) << c.index;
            // The open was given f2.png, the middle picture, so a count of three shows that the
            // sequence is collected from its start and not from the named file.
            EXPECT_EQ(medium.frame_count, 3u);
            EXPECT_EQ(medium.get_width(), 8);
            EXPECT_EQ(medium.get_height(), 4);
            EXPECT_EQ(medium.kind(), kro_kind_picturefolder);
            EXPECT_TRUE(medium.supports_slow_motion());
        } else {
            EXPECT_EQ(medium.error_text, "Wrong FPS") << c.index;
        }
    }
    // The rate index is still -1 from the last case. Getting this text and not "Wrong FPS" shows
    // that the empty file list is reported ahead of a bad rate.
    kro_cachedpicturefolder empty;
    EXPECT_FALSE(empty.open(dir.file("missing7.png")));
    EXPECT_EQ(empty.error_text, "Fileslist is empty for: " + dir.file("missing7.png"));
}

TEST_F(PictureFolder, CancellingTheCacheQuestionCancelsTheOpen)
{
    for (int i = 1; i <= 3; ++i)
        write_png(dir.file("g" + std::to_string(i) + ".png"), 8, 4, 10, 20, 30);
    struct declining : sequence_asker {
        declining() : sequence_asker(wxID_CANCEL) {}
        // Returning false is how an asker reports that the user cancelled the compression
        // settings.
        bool compression_settings(kro_compression_request &) override { return false; }
    } asker;
    asker_scope scope(&asker);
    kro_cachedpicturefolder medium;
    // Called on the test's own thread, unlike the opens that go through std::thread, because the
    // cache question has to be asked for this test to cancel it.
    EXPECT_FALSE(medium.open(dir.file("g1.png")));
    EXPECT_EQ(medium.error_text, "User Canceled");
}

// A sequence far shorter than the report interval: the progress handed to
// the load window stays a fraction (a bar of 100 steps was handed 3333).
TEST_F(PictureFolder, TheOpensProgressIsAFractionOfTheSequence)
{
    // Adding 100 keeps the names at three digits, p101 to p112. With plain numbers p1 and p10
    // would differ in digit count and would not belong to one sequence.
    for (int i = 1; i <= 12; ++i)
        write_png(dir.file("p" + std::to_string(100 + i) + ".png"), 8, 4, 10, 20, 30);
    // Collects both kinds of progress in one list, since the total and the item value must keep to
    // the same range.
    struct recorder : kro_load_progress_target {
        std::vector<double> values;
        void total_text(const wxString &) override {}
        void item_text(const wxString &) override {}
        void set_total(double f) override { values.push_back(f); }
        void set_item(double f) override { values.push_back(f); }
    } progress;
    struct declining : sequence_asker {
        declining() : sequence_asker(wxID_CANCEL) {}
        bool compression_settings(kro_compression_request &) override { return false; }
    } asker;
    asker_scope scope(&asker);
    // The target is a global pointer to a local object. It is put back right after the open and
    // before the first ASSERT, because an early return would leave it pointing at a destroyed
    // recorder.
    kro_load_progress_target *previous = load_progress_target;
    load_progress_target = &progress;
    kro_cachedpicturefolder medium;
    // The result is not looked at. The open is there to report progress, and the asker declines
    // the cache question.
    medium.open(dir.file("p101.png"));
    load_progress_target = previous;
    // Without this check an open that reports nothing would pass, because the loop below would
    // have no values to test.
    ASSERT_FALSE(progress.values.empty());
    for (double v : progress.values) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
}

TEST_F(PictureFolder, SourceTimeIsTheNewestPictureOfTheChunk)
{
    for (int i = 1; i <= 160; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "t%03d.png", i);
        touch(dir.file(name));
        // Every file a second newer than the one before, from a fixed date.
        const struct timeval times[2] = {{1700000000 + i, 0}, {1700000000 + i, 0}};
        // The time is set after the file is written, since writing would change it again. The two
        // entries are the access and the modification time, each in seconds and microseconds.
        ASSERT_EQ(::utimes(dir.file(name).c_str(), times), 0);
    }
    // The open takes its size from the first picture, so that one must be real while the other 159
    // stay empty. Writing it gives it the current time, which would make it the newest of the
    // sequence, so its old time is set again below.
    write_png(dir.file("t001.png"), 4, 4, 1, 2, 3);
    const struct timeval first[2] = {{1700000001, 0}, {1700000001, 0}};
    ASSERT_EQ(::utimes(dir.file("t001.png").c_str(), first), 0);
    kro_cachedpicturefolder medium;
    bool opened = false;
    std::thread([&] { opened = medium.open(dir.file("t001.png")); }).join();
    ASSERT_TRUE(opened) << medium.error_text;
    // Frames 100..149 are t101..t150: the newest is t150.
    EXPECT_EQ(medium.source_time(120), (1700000000 + 150) * 1000ll);
    EXPECT_EQ(medium.source_time(100), medium.source_time(149));
    // The last chunk is short: frames 150 to 159 are t151 to t160, so the newest is t160. Frame
    // 400 lies beyond the sequence and gives 0.
    EXPECT_EQ(medium.source_time(150), (1700000000 + 160) * 1000ll);
    EXPECT_EQ(medium.source_time(400), 0);
}

TEST_F(PictureFolder, FramesAreDecodedOnDemandAtTheFirstSize)
{
    // Three sizes on purpose: one sets the size, one is larger and one smaller, so the later two
    // have to be scaled in opposite directions to 8 by 4.
    write_png(dir.file("p1.png"), 8, 4, 255, 0, 0);
    write_png(dir.file("p2.png"), 16, 16, 0, 255, 0);
    write_png(dir.file("p3.png"), 2, 2, 0, 0, 255);
    // The eight signature bytes of a PNG followed by plain text. The file counts as the fourth
    // frame when the sequence is opened, and fails only when it is decoded.
    kro_test::write_file(dir.file("p4.png"), "\x89PNG\r\n\x1a\nno picture behind this header");
    kro_cachedpicturefolder medium;
    bool opened = false;
    std::thread([&] { opened = medium.open(dir.file("p1.png")); }).join();
    ASSERT_TRUE(opened) << medium.error_text;
    ASSERT_EQ(medium.frame_count, 4u);
    const uint8_t expected[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(medium.load_frame(i, 0));
        kro_cachedmediaframe *slot = medium.frame(i);
        ASSERT_EQ(slot->get_format(), kro_frame_bgra) << i;
        // 8 * 4 pixels of 4 bytes are 128 bytes for each picture, whatever its own size.
        ASSERT_EQ(slot->get_length(), 8 * 4 * 4) << i;
        std::vector<uint8_t> bgra(size_t(slot->get_length()));
        slot->copy_out(bgra.data(), int(bgra.size()));
        // The bytes are in the order blue, green, red, alpha, so red is at index 2. One pixel is
        // enough because each picture has a single colour.
        EXPECT_EQ(bgra[2], expected[i][0]) << i;
        EXPECT_EQ(bgra[1], expected[i][1]) << i;
        EXPECT_EQ(bgra[0], expected[i][2]) << i;
    }
    // A frame whose header fails its checks stays empty.
    EXPECT_FALSE(medium.load_frame(3, 0));
    EXPECT_TRUE(medium.frame(3)->is_empty());
}

// Adds nothing to the fixture but a suite name of its own, by which the tests that need an OpenGL
// context can be selected or left out.
class GlPictureFolder : public PictureFolder {};

// Answers the first modal dialog with Yes, noting its title.
class yes_hook : public wxModalDialogHook {
public:
    yes_hook() { Register(); }
    ~yes_hook() override { Unregister(); }
    // Any result but wxID_NONE makes ShowModal return that id at once without showing the dialog,
    // so the test doesn't wait for a user.
    int Enter(wxDialog *dialog) override
    {
        titles.push_back(dialog->GetTitle().utf8_string());
        return wxID_YES;
    }
    void Exit(wxDialog *) override {}
    std::vector<std::string> titles;
};

class GuiPictureFolder : public PictureFolder {};

TEST_F(GuiPictureFolder, TheQuestionIsTheProgramsDialog)
{
    // The fixture is content with a console, but a dialog needs the toolkit itself, so this test
    // stops here without it.
    ASSERT_TRUE(kro_test::start_toolkit());
    for (const char *name : {"d1.png", "d2.png", "d3.png"})
        touch(dir.file(name));
    // No asker is installed in this test, so the question takes its normal way to a dialog, where
    // the hook meets it.
    yes_hook hook;
    EXPECT_TRUE(is_image_sequence(dir.file("d1.png")));
    ASSERT_EQ(hook.titles.size(), 1u);
    EXPECT_EQ(hook.titles[0], "Image Sequence detected");
    EXPECT_EQ(stored(dir.path()), "read_as_img_sequence");
}

TEST_F(GlPictureFolder, FramesPlayAtTheFirstPicturesSize)
{
    // Declared before the medium and therefore destroyed after it, so the context still exists
    // while the medium is torn down.
    kro_test::gl_context gl;
    write_png(dir.file("q1.png"), 8, 4, 255, 0, 0);
    write_png(dir.file("q2.png"), 16, 16, 0, 255, 0);
    write_png(dir.file("q3.png"), 3, 5, 0, 0, 255);
    kro_cachedpicturefolder medium;
    bool opened = false;
    std::thread([&] { opened = medium.open(dir.file("q1.png")); }).join();
    ASSERT_TRUE(opened) << medium.error_text;
    const int expected[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int i = 0; i < 3; ++i) {
        unsigned texture = unsigned(i);
        const unsigned shown = medium.upload_frame(texture, nullptr, 0);
        // The pool's placeholder in place of a frame would mean that the upload gave no picture,
        // and the checks below would then read the wrong texture.
        ASSERT_NE(shown, texture_pool().placeholder_rgb());
        int w = 0, h = 0;
        texture_pool().texture_size(GL_TEXTURE_2D, shown, w, h);
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 4);
        std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
        glBindTexture(GL_TEXTURE_2D, shown);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // Looks at column 3 of row 2, inside the 8 by 4 picture and away from its edges: the
        // offset is 4 * (8 * 2 + 3) = 76, and c adds the channel.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rgba[size_t(4 * (w * 2 + 3) + c)], expected[i][c]) << "frame " << i << " channel " << c;
    }
}
