// The keystone file: its frame, document order, records this build keeps
// without reading, old files in output pixels, and files that do not load.
// The editor's mask needs the GL context.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2.h"

namespace {

class GlKeystoneFile : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test>::SetUp();
        render_width = 1920;
        render_height = 1080;
        keys = std::make_unique<kro_keystone2>();
    }
    void TearDown() override
    {
        keys.reset();
        with_gl_context<widget_test>::TearDown();
    }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir.file(name);
        std::ofstream(path) << text;
        return path;
    }
    static std::string read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names of the root's children in document order.
    static std::vector<std::string> children(const std::string &path)
    {
        TiXmlDocument document;
        EXPECT_TRUE(document.LoadFile(path.c_str()));
        std::vector<std::string> out;
        const TiXmlElement *root = document.FirstChildElement("KroventisKeystone2File");
        for (const TiXmlElement *c = root ? root->FirstChildElement() : nullptr; c; c = c->NextSiblingElement())
            out.push_back(c->Value());
        return out;
    }
    // A default element's record with its top-right point at (x, y) relative to it.
    std::string element_record(int type, float x, float y)
    {
        kro_keystone2element e(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, type, 0.1f);
        e.transX = e.transY = 0.5f;
        e.pivot_at(1, 1)->transX = x;
        e.pivot_at(1, 1)->transY = y;
        TiXmlElement parent("p");
        e.save_xml(&parent);
        TiXmlPrinter printer;
        parent.FirstChildElement()->Accept(&printer);
        return printer.CStr();
    }
    kro_test::temp_dir dir;
    std::unique_ptr<kro_keystone2> keys;
};

}  // namespace

TEST_F(GlKeystoneFile, ARoundTripKeepsTheDrawingOrderAndUnreadRecords)
{
    const std::string source = write(
        "mixed.krokeystone2", "<KroventisKeystone2File Version=\"2614\">" + element_record(5, 0.1f, 0.2f) +
                                  "<Keystone2Grabber_AYCE name=\"left\"><Keystone2Element/></Keystone2Grabber_AYCE>" +
                                  element_record(0, 0.25f, 0.25f) + "<AnimationController sets=\"2\"/>" +
                                  "</KroventisKeystone2File>");
    capture_log log;
    ASSERT_TRUE(keys->read_file(source));
    ASSERT_EQ(keys->elements.size(), 2u);
    EXPECT_EQ(keys->elements[0]->type, 5);
    EXPECT_EQ(keys->elements[1]->type, 0);
    EXPECT_FLOAT_EQ(keys->elements[1]->pivot_at(1, 1)->transX, 0.25f);
    EXPECT_TRUE(log.contains("grabber"));
    EXPECT_FALSE(frames_suspended);

    const std::string saved = dir.file("saved.krokeystone2");
    ASSERT_TRUE(keys->write_file(saved));
    EXPECT_EQ(children(saved), (std::vector<std::string>{"Keystone2Element", "Keystone2Grabber_AYCE",
                                                         "Keystone2Element", "Bitmask", "AnimationController"}));
    const std::string text = read(saved);
    EXPECT_EQ(text.rfind("<KroventisKeystone2File Version=\"2614\">", 0), 0u) << "no declaration, the root first";
    EXPECT_NE(text.find("<Keystone2Grabber_AYCE name=\"left\">"), std::string::npos);
    EXPECT_NE(text.find("<AnimationController animationtitle=\"\""), std::string::npos) << "the controller's own";
    EXPECT_EQ(std::system(("xmllint --noout " + saved + " 2>/dev/null").c_str()), 0);

    // Read back, the copy is the same set-up.
    kro_keystone2 again;
    ASSERT_TRUE(again.read_file(saved));
    ASSERT_EQ(again.elements.size(), 2u);
    EXPECT_EQ(again.elements[0]->type, 5);
    EXPECT_FLOAT_EQ(again.elements[0]->pivot_at(1, 1)->transY, 0.2f);
}

TEST_F(GlKeystoneFile, OldFilesConvertPositionsFromOutputPixels)
{
    struct {
        const char *version;
        bool old;
    } cases[] = {{" Version=\"1784\"", true}, {" Version=\"1785\"", false}, {"", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        const std::string path = write("old.krokeystone2", std::string("<KroventisKeystone2File") + c.version + ">" +
                                                               element_record(0, 960, 270) + "</KroventisKeystone2File>");
        capture_log log;
        ASSERT_TRUE(keys->read_file(path));
        ASSERT_EQ(keys->elements.size(), 1u);
        EXPECT_EQ(log.contains("Old keystone file version found"), c.old);
        const kro_keystone2pivot *corner = keys->elements[0]->pivot_at(1, 1);
        EXPECT_FLOAT_EQ(corner->transX, c.old ? 0.5f : 16.0f) << "a new file holds output units, clamped";
        EXPECT_FLOAT_EQ(corner->transY, c.old ? 0.25f : 16.0f);
    }
}

TEST_F(GlKeystoneFile, AFileThatDoesNotLoadIsReportedAndChangesNothing)
{
    keys->add_element("Softedge");
    struct {
        const char *name;
        const char *text;
    } cases[] = {
        {"missing.krokeystone2", nullptr},
        {"broken.krokeystone2", "<KroventisKeystone2File Version=\"2614\"><Keystone2Element"},
        {"other.krokeystone2", "<SomethingElse/>"},
        {"empty.krokeystone2", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.text ? write(c.name, c.text) : dir.file(c.name);
        capture_log log;
        EXPECT_FALSE(keys->read_file(path));
        EXPECT_TRUE(log.contains("not loaded")) << log.lines.size();
        EXPECT_EQ(keys->elements.size(), 2u);
        EXPECT_FALSE(frames_suspended);
    }
}

TEST_F(GlKeystoneFile, AFailedWriteIsReportedAndLeavesNoFile)
{
    capture_log log;
    EXPECT_FALSE(keys->write_file(dir.file("no/such/folder/x.krokeystone2")));
    EXPECT_TRUE(log.contains("Could not save keystone"));

    // A write replaces the old file whole and keeps its mode.
    const std::string path = write("kept.krokeystone2", "old contents");
    chmod(path.c_str(), 0664);
    ASSERT_TRUE(keys->save_file(wxFileName(path)));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(children(path), (std::vector<std::string>{"Keystone2Element", "Bitmask", "AnimationController"}));
    keys->clear_elements();
    ASSERT_TRUE(keys->load_file(wxFileName(path)));
    ASSERT_TRUE(keys->finish_loading());
    EXPECT_EQ(keys->elements.size(), 1u);
}

TEST_F(GlKeystoneFile, FilesBeyondTheReadersLimitsAreRefusedWithTheirName)
{
    for (const kro_test::xml_limit_case &c : kro_test::xml_limit_cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name + ".krokeystone2");
        kro_test::write_xml_limit_case(path, c, "KroventisKeystone2File");
        // Keystone files have a size limit of their own.
        std::string refusal = c.refusal ? c.refusal : "";
        if (c.name == "one_byte_too_large") {
            std::filesystem::resize_file(path, kro_keystone2::file_max_bytes + 1);
            refusal = "larger than " + std::to_string(kro_keystone2::file_max_bytes) + " bytes";
        }
        capture_log log;
        const bool read = keys->read_file(path);
        if (c.refusal) {
            EXPECT_FALSE(read);
            EXPECT_TRUE(log.contains("Keystone file " + path + " not loaded: " + refusal));
        } else {
            EXPECT_TRUE(read);  // no elements: read, and left empty
        }
        EXPECT_FALSE(frames_suspended);
    }
}

// Positions a file holds as "inf" or far off the output (as a peer's 1e38
// used to be saved) load at the file's limit, reported once for the file;
// the saved copy holds the clamped numbers.
TEST_F(GlKeystoneFile, PositionsOutOfRangeOrInfiniteLoadClampedAndAreReportedOnce)
{
    std::string record = element_record(0, 0.25f, 0.25f);
    auto replace_attribute = [&](const char *name, size_t from, const char *value) {
        const size_t at = record.find(std::string(name) + "=\"", from);
        EXPECT_NE(at, std::string::npos) << name;
        const size_t start = at + std::strlen(name) + 2;
        record.replace(start, record.find('"', start) - start, value);
        return start;
    };
    // The last Keystone2Pivot is the corner (1, 1); its own Pivot's fields.
    const size_t corner = record.rfind("<Keystone2Pivot");
    replace_attribute("transY", replace_attribute("transX", corner, "inf"), "1e+38");
    replace_attribute("transX", record.find("<Keystone2Pivot"), "-1e+38");
    const std::string path = write("far.krokeystone2", "<KroventisKeystone2File Version=\"2614\">" + record +
                                                           "</KroventisKeystone2File>");
    capture_log log;
    ASSERT_TRUE(keys->read_file(path));
    ASSERT_EQ(keys->elements.size(), 1u);
    EXPECT_FLOAT_EQ(keys->elements[0]->pivot_at(1, 1)->transX, 16.0f);
    EXPECT_FLOAT_EQ(keys->elements[0]->pivot_at(1, 1)->transY, 16.0f);
    EXPECT_FLOAT_EQ(keys->elements[0]->pivot_at(0, 0)->transX, -16.0f);
    size_t reports = 0;
    for (const std::string &line : log.lines)
        reports += line.find("out of range or not a number") != std::string::npos;
    EXPECT_EQ(reports, 1u);
    EXPECT_TRUE(log.contains("3 position(s)"));
    const std::string saved = dir.file("saved.krokeystone2");
    ASSERT_TRUE(keys->write_file(saved));
    const std::string text = read(saved);
    EXPECT_EQ(text.find("inf"), std::string::npos);
    EXPECT_EQ(text.find("e+38"), std::string::npos);

    // The mask's own element addresses the mask in pixels, far beyond the
    // positions' limit: read back, its texture coordinates are kept.
    ASSERT_TRUE(keys->read_file(saved));
    double u = 0, v = 0;
    keys->bitmask.element->pivot_at(1, 1)->get_uv(u, v);
    EXPECT_EQ(u, double(keys->bitmask.width));
    EXPECT_EQ(v, double(keys->bitmask.height));
}

// Loading a file replaces the mask and the animation controller with the
// file's; a file without their records leaves neither of the previous show.
TEST_F(GlKeystoneFile, AFileWithoutMaskOrControllerLeavesNoneOfThePreviousShow)
{
    keys->bitmask.pixels.assign(keys->bitmask.pixels.size(), 0);
    keys->bitmask.upload_all();
    keys->elements[0]->pivot_at(0, 0)->store_state(0);
    keys->animation_controller.add_member(keys->elements[0]->pivot_at(0, 0));
    keys->animation_controller.title.set_text("previous show");
    const std::string path = write("bare.krokeystone2", "<KroventisKeystone2File Version=\"2614\">" +
                                                           element_record(0, 0.5f, 0.5f) + "</KroventisKeystone2File>");
    ASSERT_TRUE(keys->read_file(path));
    EXPECT_EQ(keys->bitmask.width, render_width);
    EXPECT_TRUE(std::all_of(keys->bitmask.pixels.begin(), keys->bitmask.pixels.end(),
                            [](unsigned char b) { return b == 255; }))
        << "the mask is the white one of a new editor";
    EXPECT_TRUE(keys->animation_controller.members.empty());
    EXPECT_EQ(keys->animation_controller.title.get_text(), "(title)");
}

// A file of more elements than a keystone file may hold is refused with its
// count and the limit, and the editor keeps what it had; one of more than
// are drawn at the full frame rate loads and says so.
TEST_F(GlKeystoneFile, AFileOfMoreElementsThanTheLimitIsRefusedAndChangesNothing)
{
    keys->add_element("Softedge");
    // Bare records: the count is what counts, not the reader's limits.
    auto file_of = [&](int count) {
        std::string text = "<KroventisKeystone2File Version=\"2614\">";
        for (int i = 0; i < count; ++i)
            text += "<Keystone2Element/>";
        return write("many.krokeystone2", text + "</KroventisKeystone2File>");
    };
    {
        capture_log log;
        EXPECT_FALSE(keys->read_file(file_of(kro_keystone2::max_elements + 1)));
        EXPECT_TRUE(log.contains("holds " + std::to_string(kro_keystone2::max_elements + 1) +
                                 " elements, more than the " + std::to_string(kro_keystone2::max_elements)))
            << (log.lines.empty() ? "" : log.lines.back());
        EXPECT_EQ(keys->elements.size(), 2u);
        EXPECT_FALSE(frames_suspended);
    }
    for (const int count : {kro_keystone2::full_rate_elements, kro_keystone2::full_rate_elements + 1}) {
        capture_log log;
        EXPECT_TRUE(keys->read_file(file_of(count)));
        EXPECT_EQ(keys->elements.size(), size_t(count));
        const bool told = log.contains("its " + std::to_string(count) + " elements are more than the " +
                                       std::to_string(kro_keystone2::full_rate_elements) + " drawn at the full frame rate");
        EXPECT_EQ(told, count > kro_keystone2::full_rate_elements) << count;
    }
}
// A file of as many elements as a keystone file may hold, each as the
// editor saves it, is inside the reader's limits and loads whole.
TEST_F(GlKeystoneFile, TheMostElementsAFileMayHoldLoadAsSaved)
{
    const std::string one = element_record(0, 0.5f, 0.5f);
    std::string text = "<KroventisKeystone2File Version=\"2614\">";
    text.reserve(one.size() * size_t(kro_keystone2::max_elements) + 100);
    for (int i = 0; i < kro_keystone2::max_elements; ++i)
        text += one;
    const std::string path = write("most.krokeystone2", text + "</KroventisKeystone2File>");
    capture_log log;
    ASSERT_TRUE(keys->read_file(path)) << (log.lines.empty() ? "" : log.lines.front());
    EXPECT_EQ(keys->elements.size(), size_t(kro_keystone2::max_elements));
}

// Loaded in steps, a file changes nothing until all of it was read and made,
// and a bad one changes nothing at all; a load started while another is
// under way replaces it.
TEST_F(GlKeystoneFile, AFileLoadedInStepsChangesNothingUntilWholeAndABadOneNothingAtAll)
{
    constexpr int count = 300;
    const std::string one = element_record(0, 0.5f, 0.5f);
    std::string many = "<KroventisKeystone2File Version=\"2614\">";
    for (int i = 0; i < count; ++i)
        many += one;
    const std::string good = write("good.krokeystone2", many + "</KroventisKeystone2File>");
    const std::string cut = write("cut.krokeystone2", many + "<Keystone2Element");
    const std::string other = write("other.krokeystone2", "<SomethingElse/>");
    auto listed = [&] {
        std::vector<const kro_keystone2element *> out;
        for (const kro_wptr<kro_keystone2element> &e : keys->elements)
            out.push_back(e.get_or_null());
        return out;
    };
    // Smallest steps until the load ends; the fraction shown never goes
    // back, and the editor's list stays as it was until the end.
    auto run = [&](int &steps_making) {
        const std::vector<const kro_keystone2element *> before = listed();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        double shown = 0;
        steps_making = 0;
        while (keys->loading() && std::chrono::steady_clock::now() < give_up) {
            if (keys->step_loading(std::chrono::microseconds(0)))
                break;
            ASSERT_EQ(listed(), before);
            const double now = keys->loading_fraction();
            EXPECT_GE(now, shown);
            steps_making += now > shown;
            shown = now;
            if (now == 0)  // the worker still reads
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(keys->loading());
    };
    const struct {
        const std::string &path;
        bool loads;
    } cases[] = {{cut, false}, {other, false}, {good, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<const kro_keystone2element *> before = listed();
        capture_log log;
        keys->begin_loading(c.path);
        int steps = 0;
        run(steps);
        EXPECT_EQ(keys->finish_loading(), c.loads);
        if (c.loads) {
            EXPECT_EQ(keys->elements.size(), size_t(count));
            EXPECT_GT(steps, 10) << "made a few at a time";
        } else {
            EXPECT_EQ(listed(), before);
            EXPECT_TRUE(log.contains("Keystone file " + c.path + " not loaded")) << log.lines.size();
        }
    }

    keys->clear_elements();
    capture_log log;
    keys->begin_loading(cut);
    keys->begin_loading(good);
    EXPECT_TRUE(keys->finish_loading());
    EXPECT_EQ(keys->elements.size(), size_t(count));
    EXPECT_FALSE(log.contains("Keystone file " + cut + " not loaded")) << "the replaced load is let go unread";
}
