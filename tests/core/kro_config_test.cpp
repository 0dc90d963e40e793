/*
 * Checks the settings store, the counted Singleton that can hold it, the reentrant critical region
 * and the functions that replace a file whole. The store's int, bool, double and string getters
 * write a missing default into the tree in memory, save() writes that tree to config.xml, and the
 * next store constructed reads it. Many tests therefore save in an inner scope and look again
 * through a second store. The KroConfig tests share one folder on disk, emptied before and after
 * each, so they must not run at the same time on the same resources folder.
 */
#include "core/kro_config.h"

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/kro_error.h"
#include "kro_test_support.h"

namespace fs = std::filesystem;
using kro_test::read_file;
using kro_test::write_file;

namespace {

// Counts its living instances, which shows whether Singleton made one object and deleted it after
// the last release.
struct counted {
    static inline int alive = 0;
    counted() { ++alive; }
    ~counted() { --alive; }
};

// Runs before main, as the program's early settings reads do.
kro_criticalregion region_used_early;
// Objects of one source file are initialised in the order of their definitions, so the region
// above is ready when this runs. Two acquires give a count of 2, and the two releases bring it
// back to 0 before main starts.
const int count_at_static_init = [] {
    kro_criticalregion_guard guard(region_used_early);
    Singleton<counted>::acquire();
    Singleton<counted>::acquire();
    int count = Singleton<counted>::reference_count();
    Singleton<counted>::release();
    Singleton<counted>::release();
    return count;
}();

TEST(KroSingleton, UsableFromStaticInitialisers)
{
    EXPECT_EQ(count_at_static_init, 2);
    EXPECT_EQ(counted::alive, 0);
    EXPECT_EQ(Singleton<counted>::peek(), nullptr);
}

TEST(KroSingleton, CountsAcrossThreads)
{
    // Held for the whole test, so the count cannot fall to 0 between two threads. Otherwise the
    // instance could be deleted and made anew while the threads compare pointers.
    singleton_ref<counted> held;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&held] {
            for (int i = 0; i < 1000; ++i) {
                singleton_ref<counted> ref;
                EXPECT_EQ(ref.get(), held.get());
            }
        });
    for (auto &thread : threads)
        thread.join();
    // All 4 * 1000 references of the threads are back, which leaves the one held here.
    EXPECT_EQ(Singleton<counted>::reference_count(), 1);
    EXPECT_EQ(counted::alive, 1);
}

TEST(KroCriticalregion, ReentrantAndExclusive)
{
    kro_criticalregion region;
    region.enter();
    EXPECT_TRUE(region.try_enter());  // the holder may enter again
    region.leave();
    // Starts as true, so a false below can come only from the refused try_enter.
    bool other_entered = true;
    std::thread([&] { other_entered = region.try_enter(); }).join();
    EXPECT_FALSE(other_entered);
    // The successful try_enter counted as a second entry, so the region is free after this second
    // leave and not after the first.
    region.leave();
    std::thread([&] {
        // The thread that entered also has to leave, since the region belongs to its holder.
        other_entered = region.try_enter();
        if (other_entered)
            region.leave();
    }).join();
    EXPECT_TRUE(other_entered);

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                kro_criticalregion_guard outer(region);
                kro_criticalregion_guard inner(region);
                // A plain long: the region alone keeps the increments apart, and a lost one would
                // leave the sum below 4 * 10000.
                ++counter;
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(counter, 40000);
}

using error_capture = kro_test::error_capture;

// Starts every test with an empty config folder and collects the errors that are logged, so a test
// can count them and read their text.
class KroConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        clean();
        // The sink is a member of the fixture, so TearDown has to put the previous one back before
        // it is destroyed.
        previous_sink = kro_set_log_sink(&capture);
    }
    void TearDown() override
    {
        kro_set_log_sink(previous_sink);
        clean();
    }

    static std::string folder() { return kro_test::resources_dir() + "/config"; }
    static std::string file() { return folder() + "/config.xml"; }
    static void clean()
    {
        // The overloads with an error code do not throw, so a folder that is already gone is no
        // problem here.
        std::error_code ec;
        fs::remove_all(folder(), ec);
        fs::create_directories(folder(), ec);
    }
    static bool well_formed(const std::string &path)
    {
        return kro_test::run_shell("xmllint --noout '" + path + "' 2>/dev/null") == 0;
    }
    static std::string python()
    {
        return kro_test::file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    }
    static std::vector<std::string> folder_entries()
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder()))
            names.push_back(entry.path().filename().string());
        // The order of a directory listing is unspecified; sorted names can be compared with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    error_capture capture;
    kro_log_sink *previous_sink = nullptr;
};

TEST_F(KroConfig, GetterWritesDefaultBackAndKeepsStoredValue)
{
    {
        kro_config cfg;
        // The first read stores its default of 7, so the default of 9 in the second read no longer
        // counts.
        EXPECT_EQ(cfg.get_int("/a/b/", "x", 7), 7);
        EXPECT_EQ(cfg.get_int("/a/b/", "x", 9), 7);
        // Extra slashes address the same element; strings are read uncached.
        EXPECT_EQ(cfg.get_string("//a///b", "x", "none"), "7");
        EXPECT_EQ(cfg.get_string("/performance/", "name", "show"), "show");
        ASSERT_TRUE(cfg.save());
    }
    // Read after the inner scope has closed: the text shows what save() wrote and not what the
    // store holds in memory.
    std::string text = read_file(file());
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\" ?>", 0), 0u) << text;
    EXPECT_NE(text.find("<KroventisConfiguration20>"), std::string::npos);
    EXPECT_NE(text.find("<Configuration0>"), std::string::npos);
    EXPECT_NE(text.find("<b x=\"7\" />"), std::string::npos) << text;
    EXPECT_NE(text.find("<performance name=\"show\" />"), std::string::npos) << text;
    EXPECT_TRUE(well_formed(file()));

    kro_config again;
    // A second store has nothing but the file to go by, so 7 shows that the default written back
    // was saved.
    EXPECT_EQ(again.get_int("/a/b/", "x", 9), 7);
}

TEST_F(KroConfig, IntReadsLeadingNumberOrWritesDefault)
{
    // A leading number is enough and the stored text stays as it is, as with 12kb. Without a
    // number the default is returned and written over the text. A number too large for an int is
    // cut to 2147483647 while its text stays.
    struct row {
        const char *stored;
        int expected;
        const char *stored_after;
    } rows[] = {
        {"12", 12, "12"},       {"12kb", 12, "12kb"},     {"12.7", 12, "12.7"}, {"  -3", -3, "  -3"},
        {"+8", 8, "+8"},        {"word", 42, "42"},       {"", 42, "42"},       {"-", 42, "42"},
        {"99999999999", 2147483647, "99999999999"},
    };
    kro_config cfg;
    int n = 0;
    for (const row &r : rows) {
        // One key per row, because get_int caches its result and set_string does not empty that
        // cache.
        std::string key = "k" + std::to_string(n++);
        cfg.set_string("/ints/", key, r.stored);
        EXPECT_EQ(cfg.get_int("/ints/", key, 42), r.expected) << r.stored;
        EXPECT_EQ(cfg.get_string("/ints/", key, "?"), r.stored_after) << r.stored;
    }
}

TEST_F(KroConfig, IntCacheEmptiedOnlyByIntWrites)
{
    kro_config cfg;
    EXPECT_EQ(cfg.get_int("/p/", "rate", 25), 25);
    // Changes the tree but not the cached number, so get_int still answers 25 while the text is
    // already 5.
    cfg.set_string("/p/", "rate", "5");
    EXPECT_EQ(cfg.get_int("/p/", "rate", 25), 25);
    cfg.set_double("/q/", "d", 1.0);
    // Removes the section in the tree; the cached 25 outlives even that.
    cfg.remove_section("/p/");
    cfg.put_section_element("/r/", TiXmlElement("e"));
    EXPECT_EQ(cfg.get_int("/p/", "rate", 25), 25);

    // Stored again because remove_section took the attribute away. Without it the read after the
    // cache is emptied would give the default of 25 and not 5.
    cfg.set_string("/p/", "rate", "5");
    cfg.set_int("/other/", "x", 1);  // empties the whole cache
    EXPECT_EQ(cfg.get_int("/p/", "rate", 25), 5);
    cfg.set_string("/p/", "rate", "6");
    // Writing a bool empties the int cache just as writing an int does, so the 6 set above is
    // seen.
    cfg.set_bool("/other/", "y", true);
    EXPECT_EQ(cfg.get_int("/p/", "rate", 25), 6);
}

TEST_F(KroConfig, CacheKeysDoNotMixSectionAndKey)
{
    kro_config cfg;
    // Section and key simply joined would give /a/bc here, for the next line and for the pair /a
    // and /bc. Each pair needs a cache entry of its own.
    EXPECT_EQ(cfg.get_int("/a/", "bc", 1), 1);
    EXPECT_EQ(cfg.get_int("/a/b", "c", 2), 2);
    EXPECT_EQ(cfg.get_int("/a/", "b", 3), 3);
    EXPECT_EQ(cfg.get_int("/a/", "bcd", 4), 4);
    EXPECT_EQ(cfg.get_int("/a", "/bc", 5), 5);
    EXPECT_EQ(cfg.get_int("/a/", "", 6), 6);
    // The default of 0 would show a lost entry, and 2 or 5 one that was mixed up with another.
    EXPECT_EQ(cfg.get_int("/a/", "bc", 0), 1);
    EXPECT_EQ(cfg.get_int("/a/b", "c", 0), 2);
}

TEST_F(KroConfig, BoolIsIntAboveZero)
{
    // Above 0 is true, so -1 is false. Text without a number takes the default, which is stored as
    // 1 or 0.
    struct row {
        const char *stored;
        bool def;
        bool expected;
        const char *stored_after;
    } rows[] = {
        {"1", false, true, "1"},     {"2", false, true, "2"},      {"0", true, false, "0"},
        {"-1", true, false, "-1"},   {"yes", true, true, "1"},     {"no", false, false, "0"},
    };
    kro_config cfg;
    int n = 0;
    for (const row &r : rows) {
        // A key for each row again, so no cached number of an earlier row can answer.
        std::string key = "b" + std::to_string(n++);
        cfg.set_string("/bools/", key, r.stored);
        EXPECT_EQ(cfg.get_bool("/bools/", key, r.def), r.expected) << r.stored;
        EXPECT_EQ(cfg.get_string("/bools/", key, "?"), r.stored_after) << r.stored;
    }
    EXPECT_TRUE(cfg.get_bool("/bools/", "missing", true));
    EXPECT_EQ(cfg.get_string("/bools/", "missing", "?"), "1");
}

TEST_F(KroConfig, DoublesUseSixDigitsAndPointSeparator)
{
    // Six significant digits are kept: 1234567 becomes 1.23457e+06, and reading it back gives
    // 1234570.
    struct row {
        double value;
        const char *text;
    } rows[] = {
        {0.5, "0.5"}, {25.0, "25"}, {1234567.0, "1.23457e+06"}, {0.0000001, "1e-07"}, {-2.25, "-2.25"},
        {0.123456789, "0.123457"},
    };
    kro_config cfg;
    for (const row &r : rows) {
        cfg.set_double("/d/", "v", r.value);
        EXPECT_EQ(cfg.get_string("/d/", "v", "?"), r.text);
    }
    EXPECT_DOUBLE_EQ(cfg.get_double("/d/", "new", 0.1), 0.1);
    EXPECT_EQ(cfg.get_string("/d/", "new", "?"), "0.1");
    // Returns the number as stored, not the default as passed, so the first read and later ones
    // agree.
    EXPECT_DOUBLE_EQ(cfg.get_double("/d/", "rounded", 0.123456789), 0.123457);
    cfg.set_string("/d/", "comma", "1,5");
    // Reading stops at the comma, whatever the locale: 1,5 gives 1.
    EXPECT_DOUBLE_EQ(cfg.get_double("/d/", "comma", 7.0), 1.0);
    cfg.set_string("/d/", "word", "fast");
    EXPECT_DOUBLE_EQ(cfg.get_double("/d/", "word", 2.5), 2.5);
    EXPECT_EQ(cfg.get_string("/d/", "word", "?"), "2.5");
}

TEST_F(KroConfig, EmptyStringCountsAsMissing)
{
    kro_config cfg;
    cfg.set_string("/s/", "name", "");
    EXPECT_EQ(cfg.get_string("/s/", "name", "default"), "default");
    // The first read replaced the empty text with its default, so the second default comes too
    // late.
    EXPECT_EQ(cfg.get_string("/s/", "name", "other"), "default");
    EXPECT_EQ(cfg.get_string("/s/", "blank", ""), "");
    // Quotes, angle brackets, the ampersand and the line break have a meaning in XML and must come
    // back unchanged.
    cfg.set_string("/s/", "quoted", "a \"b\" <c> & 'd'\nline");
    EXPECT_EQ(cfg.get_string("/s/", "quoted", ""), "a \"b\" <c> & 'd'\nline");
}

TEST_F(KroConfig, StringArrays)
{
    kro_config cfg;
    EXPECT_TRUE(cfg.get_string_array("/recent/", "files").empty());
    cfg.set_string_array("/recent/", "files", {});
    EXPECT_TRUE(cfg.get_string_array("/recent/", "files").empty());

    std::vector<std::string> list;
    // Twelve entries take the index to two digits, where an order by name would put item_10 before
    // item_2.
    for (int i = 0; i < 12; ++i)
        list.push_back("file " + std::to_string(i));
    cfg.set_string_array("/recent/", "files", list);
    cfg.set_string_array("/recent/", "files", list);  // replaces, does not add
    EXPECT_EQ(cfg.get_string_array("/recent/", "files"), list);

    TiXmlElement section = cfg.get_section_copy("/recent/");
    int arrays = 0;
    for (TiXmlElement *e = section.FirstChildElement("files"); e; e = e->NextSiblingElement("files"))
        ++arrays;
    EXPECT_EQ(arrays, 1);
    EXPECT_STREQ(section.FirstChildElement("files")->Attribute("item_10"), "file 10");

    TiXmlElement gap("gap");
    // The count decides the length and not the items found: item_1 is missing and reads as an
    // empty string in its place.
    gap.SetAttribute("string_array_count", "3");
    gap.SetAttribute("item_0", "a");
    gap.SetAttribute("item_2", "c");
    cfg.put_section_element("/holes/", gap);
    EXPECT_EQ(cfg.get_string_array("/holes/", "gap"), (std::vector<std::string>{"a", "", "c"}));
}

TEST_F(KroConfig, SanitizeKey)
{
    // Letters become lower case, and a character that is neither letter nor digit becomes one
    // underscore, even if it takes two bytes in UTF-8. The literal is split because the c of clair
    // would otherwise be read as part of the hex escape.
    struct row {
        const char *text;
        const char *key;
    } rows[] = {
        {"My Key-2", "my_key_2"},
        {"Built-in Microphone", "built_in_microphone"},
        {"2x Input", "2x_input"},
        {"\xc3\x89" "clair", "_clair"},  // an accented letter in UTF-8 is one character
        {"caf\xe9", "caf_"},              // a Latin-1 byte
        {"", ""},
    };
    for (const row &r : rows) {
        // The argument is changed in place as well as returned, so each row works on a copy.
        std::string text = r.text;
        EXPECT_EQ(kro_config::sanitize_key(text), r.key) << r.text;
        EXPECT_EQ(text, r.key);
    }
}

TEST_F(KroConfig, NamesWithLeadingDigitSurviveSaveAndReload)
{
    // Sanitised this is 2x_input, which still begins with a digit and so is no XML name. The store
    // has to put an underscore in front of it in the file.
    std::string device = "2x Input";
    kro_config::sanitize_key(device);
    {
        kro_config cfg;
        cfg.set_int("/io/" + device + "/", "3d_mode", 4);
        // Begins with an underscore itself and must not be taken for the stored form of the key 2.
        cfg.set_string("/9/", "_2", "under");
        cfg.set_string("/9/", "__", "two");
        cfg.set_string("/9/", "", "empty key");
        cfg.set_string_array("/io/", "1st", {"x", "y"});
        TiXmlElement tree("7up");
        tree.SetAttribute("0", "zero");
        tree.InsertEndChild(TiXmlElement("8ball"));
        cfg.put_section_element("/trees/", tree);
        ASSERT_TRUE(cfg.save());
    }
    EXPECT_TRUE(well_formed(file())) << read_file(file());
    std::string text = read_file(file());
    // Callers go on using 2x_input and 3d_mode; the extra underscore exists in the file and in
    // copies of a section.
    EXPECT_NE(text.find("<_2x_input _3d_mode=\"4\" />"), std::string::npos) << text;

    kro_config cfg;
    EXPECT_EQ(cfg.get_int("/io/2x_input/", "3d_mode", 0), 4);
    EXPECT_EQ(cfg.get_string("/9/", "_2", ""), "under");
    EXPECT_EQ(cfg.get_string("/9/", "__", ""), "two");
    EXPECT_EQ(cfg.get_string("/9/", "", ""), "empty key");
    EXPECT_EQ(cfg.get_string_array("/io/", "1st"), (std::vector<std::string>{"x", "y"}));
    // A copy of a section holds the names as the file does, all valid XML.
    TiXmlElement copy = cfg.get_section_copy("/trees/");
    const TiXmlElement *tree = copy.FirstChildElement("_7up");
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(tree->Attribute("_0"), "zero");
    EXPECT_NE(tree->FirstChildElement("_8ball"), nullptr);
    EXPECT_STREQ(cfg.get_section_copy("/9/").Attribute("_"), "empty key");

    // Python's reader agrees that the names are what the file says.
    EXPECT_EQ(kro_test::run_shell(python() + " -c \"import sys, xml.etree.ElementTree as E; "
                                  "r = E.parse(sys.argv[1]).getroot(); "
                                  "sys.exit(0 if r.find('Configuration0/io/_2x_input').get('_3d_mode') == '4' else 1)\" '" +
                                  file() + "'"),
              0);
}

TEST_F(KroConfig, SectionSubtreeOperations)
{
    kro_config cfg;
    cfg.set_string("/win/", "title", "main");
    // The element itself is not stored, just its children, so its name must not turn up in the
    // section.
    TiXmlElement source("ignored");
    source.InsertEndChild(TiXmlElement("one"));
    source.InsertEndChild(TiXmlComment("note"));
    source.InsertEndChild(TiXmlElement("two"));
    cfg.replace_section_children("/win/", source);
    TiXmlElement copy = cfg.get_section_copy("/win/");
    EXPECT_STREQ(copy.Value(), "win");
    EXPECT_STREQ(copy.Attribute("title"), "main");  // attributes stay
    ASSERT_NE(copy.FirstChildElement("one"), nullptr);
    EXPECT_EQ(copy.FirstChildElement("ignored"), nullptr);
    // Comments are copied along with the elements and keep their place between them.
    EXPECT_NE(copy.FirstChild()->NextSibling()->ToComment(), nullptr);

    // Takes the place of all children that the section had, so one and two are gone afterwards.
    cfg.put_section_element("/win/", TiXmlElement("three"));
    copy = cfg.get_section_copy("/win/");
    EXPECT_EQ(copy.FirstChildElement("one"), nullptr);
    EXPECT_NE(copy.FirstChildElement("three"), nullptr);

    cfg.remove_section("/win/");
    copy = cfg.get_section_copy("/win/");
    // Asking for a removed section gives an empty element and not a failure.
    EXPECT_EQ(copy.FirstChild(), nullptr);
    EXPECT_EQ(copy.Attribute("title"), nullptr);
}

// A child is removed by the name the file holds, which for a key beginning
// with a digit is not the caller's name.
TEST_F(KroConfig, AChildIsRemovedByItsStoredName)
{
    kro_config cfg;
    cfg.set_string("/media/files/_2024show_a_mov", "filename", "/2024show/a.mov");
    cfg.set_string("/media/files/_m_b_mov", "filename", "/m/b.mov");
    const TiXmlElement copy = cfg.get_section_copy("/media/files/");
    // The name is taken from the copy because the stored one has one underscore more than the name
    // passed to set_string.
    const std::string stored = copy.FirstChildElement()->ValueStr();
    EXPECT_EQ(stored, "__2024show_a_mov");
    EXPECT_FALSE(cfg.remove_child_element("/media/files/", "nothing"));
    // An empty name matches nothing and must not remove the section or its first child.
    EXPECT_FALSE(cfg.remove_child_element("/media/files/", ""));
    EXPECT_TRUE(cfg.remove_child_element("/media/files/", stored));
    const TiXmlElement left = cfg.get_section_copy("/media/files/");
    ASSERT_NE(left.FirstChildElement(), nullptr);
    EXPECT_EQ(left.FirstChildElement()->ValueStr(), "_m_b_mov");
    EXPECT_EQ(left.FirstChildElement()->NextSiblingElement(), nullptr);
}

TEST_F(KroConfig, OtherNodesOfTheFileAreKept)
{
    // A comment before the root and an element beside Configuration0 are nothing the store uses
    // itself, yet both have to survive a save.
    write_file(file(), "<?xml version=\"1.0\" ?>\n<!-- hand notes -->\n<KroventisConfiguration20>\n"
                       "<Configuration0><performance framerate=\"30\" /></Configuration0>\n"
                       "<Extra keep=\"1\" />\n</KroventisConfiguration20>\n");
    {
        kro_config cfg;
        EXPECT_EQ(cfg.get_int("/performance/", "framerate", 25), 30);
        ASSERT_TRUE(cfg.save());
    }
    std::string text = read_file(file());
    // The declaration is the one part that is replaced: the old one named no encoding.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\" ?>", 0), 0u) << text;
    EXPECT_NE(text.find("<!-- hand notes -->"), std::string::npos);
    EXPECT_NE(text.find("<Extra keep=\"1\" />"), std::string::npos);
    EXPECT_TRUE(well_formed(file()));
}

TEST_F(KroConfig, DamagedFileIsKeptAsideAndReported)
{
    // Cut short, empty, and binary. The explicit length keeps the leading zero byte, at which a
    // plain C string would end.
    const std::string rows[] = {
        "<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0>"
        "<performance framerate=\"30\" /><2x oops=\"1\" />",
        "",
        std::string("\0\x01\x02 not xml", 12),
    };
    for (const std::string &damaged : rows) {
        clean();
        capture.errors.clear();
        write_file(file(), damaged);
        {
            kro_config cfg;
            EXPECT_EQ(cfg.get_int("/performance/", "framerate", 25), 25);
            ASSERT_EQ(capture.errors.size(), 1u);
            EXPECT_NE(capture.errors[0].find("config.xml.damaged"), std::string::npos) << capture.errors[0];
            // The report is also stored as the last error, in the same store that has just started
            // afresh.
            EXPECT_EQ(cfg.get_string("/stability/", "lasterror", ""), capture.errors[0]);
            ASSERT_TRUE(cfg.save());
        }
        // The damaged text is kept byte for byte, so settings can still be rescued from it by
        // hand.
        EXPECT_EQ(read_file(file() + ".damaged"), damaged);
        EXPECT_TRUE(well_formed(file()));
        kro_config cfg;
        // 25 is the default the first store wrote and saved. A second store reading it without a
        // new error shows that the replacement is sound.
        EXPECT_EQ(cfg.get_int("/performance/", "framerate", 30), 25);
        EXPECT_EQ(capture.errors.size(), 1u);
    }
}

TEST_F(KroConfig, FolderInPlaceOfFileIsKeptAside)
{
    // A folder of that name cannot be read and would block every save, so it is moved aside like a
    // damaged file.
    fs::create_directory(file());
    kro_config cfg;
    EXPECT_EQ(capture.errors.size(), 1u);
    EXPECT_TRUE(fs::is_directory(file() + ".damaged"));
    EXPECT_TRUE(cfg.save());
}

TEST_F(KroConfig, MissingFileIsNoError)
{
    kro_config cfg;
    EXPECT_TRUE(capture.errors.empty());
    // Constructing a store writes nothing; the file first appears with save().
    EXPECT_FALSE(kro_test::file_exists(file()));
}

TEST_F(KroConfig, FailedSaveIsReportedAndLeavesNoTemporaryFile)
{
    // The store the reporter uses, as in the running program.
    singleton_ref<kro_config> cfg;
    cfg->set_int("/p/", "x", 1);
    fs::create_directory(file());  // rename cannot replace a folder
    EXPECT_FALSE(cfg->save());
    ASSERT_FALSE(capture.errors.empty());
    EXPECT_NE(capture.errors.back().find("could not be saved"), std::string::npos) << capture.errors.back();
    // The one entry is the folder made above, so the temporary file of the failed save is gone.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.xml"});

    fs::remove(file());
    fs::remove(folder());
    // With a plain file where the folder should be, not even the temporary file can be created.
    // That is a different failure from the refused rename above.
    write_file(folder(), "not a folder");
    size_t before = capture.errors.size();
    EXPECT_FALSE(cfg->save());
    EXPECT_EQ(capture.errors.size(), before + 1);
    fs::remove(folder());
}

TEST_F(KroConfig, SaveReplacesTheFileWhole)
{
    kro_config cfg;
    cfg.set_string("/p/", "x", "first");
    ASSERT_TRUE(cfg.save());
    // The saved file is a new one that takes over the name, so the mode has to be carried over
    // from the old file.
    fs::permissions(file(), fs::perms(0640));
    cfg.set_string("/p/", "x", "second");
    ASSERT_TRUE(cfg.save());
    EXPECT_NE(read_file(file()).find("x=\"second\""), std::string::npos);
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0640));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.xml"});
}

TEST_F(KroConfig, MissingFolderIsCreated)
{
    fs::remove_all(folder());
    kro_config cfg;
    // The folder is there as soon as the store is constructed, before any save.
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_TRUE(cfg.save());
}

TEST_F(KroConfig, SingletonLosesUnsavedChangesAtLastRelease)
{
    // The test needs to hold all references itself: one left over elsewhere would keep the store
    // alive past the last release below.
    ASSERT_EQ(Singleton<kro_config>::reference_count(), 0);
    kro_config *a = Singleton<kro_config>::acquire();
    kro_config *b = Singleton<kro_config>::acquire();
    EXPECT_EQ(a, b);
    EXPECT_EQ(Singleton<kro_config>::reference_count(), 2);
    a->set_int("/s/", "unsaved", 3);
    Singleton<kro_config>::release();
    EXPECT_EQ(Singleton<kro_config>::peek(), a);
    Singleton<kro_config>::release();
    EXPECT_EQ(Singleton<kro_config>::peek(), nullptr);
    Singleton<kro_config>::release();  // at 0: nothing
    EXPECT_EQ(Singleton<kro_config>::reference_count(), 0);
    {
        singleton_ref<kro_config> cfg;
        // A new store knows only what is on disk, and the last release does not save. The 3 is
        // therefore lost and the default of 0 is returned.
        EXPECT_EQ(cfg->get_int("/s/", "unsaved", 0), 0);
    }
    EXPECT_FALSE(kro_test::file_exists(file()));
}

TEST_F(KroConfig, ResourcePathIsFoundOnce)
{
    // The variable must be set for these tests, since a string cannot be built from a null
    // pointer.
    const std::string original = std::getenv("KROVENTIS_RESOURCES");
    EXPECT_EQ(resource_path("./skin/"), original + "/./skin/");
    kro_test::temp_dir other("kro_other_resources");
    setenv("KROVENTIS_RESOURCES", other.path().c_str(), 1);
    // The first answer is kept for the life of the process, so the changed variable has no effect
    // here.
    EXPECT_EQ(resource_path("./skin/"), original + "/./skin/");
    // The store looks for its folder afresh.
    {
        kro_config cfg;
        EXPECT_EQ(cfg.file_path(), other.path() + "/./config/config.xml");
        EXPECT_TRUE(fs::is_directory(other.path() + "/config"));
    }
    unsetenv("KROVENTIS_RESOURCES");
    // Asked while the variable is unset. It is put back before the result is checked, so a failure
    // cannot leave later tests without it.
    std::string beside = kro_resources_folder();
    setenv("KROVENTIS_RESOURCES", original.c_str(), 1);
    // Without the variable the folder lies beside the folder of the executable: for /x/bin/prog it
    // is /x/resources.
    EXPECT_EQ(beside, fs::canonical("/proc/self/exe").parent_path().parent_path().string() + "/resources");
}

TEST_F(KroConfig, ConcurrentReadersAndWriters)
{
    kro_config cfg;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cfg, t] {
            // Each thread has a section of its own for the number it checks, and all of them meet
            // in /shared/. The default of -1 would show a write lost to another thread.
            std::string section = "/threads/t" + std::to_string(t) + "/";
            for (int i = 0; i < 300; ++i) {
                cfg.set_int(section, "n", i);
                EXPECT_EQ(cfg.get_int(section, "n", -1), i);
                cfg.get_string("/shared/", "s" + std::to_string(i % 7), "v");
                cfg.get_double("/shared/", "d", 1.5);
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(cfg.get_int("/threads/t3/", "n", -1), 299);
    EXPECT_TRUE(cfg.save());
    EXPECT_TRUE(well_formed(file()));
}


std::string fixture(const std::string &name) { return std::string(KRO_SOURCE_DIR) + "/tests/core/fixtures/" + name; }

// Every element and attribute name of the tree is an XML name of the file's
// encoding (Latin-1).
bool all_names_valid(const TiXmlElement &element)
{
    // The multiplication and division signs, D7 and F7, are left out because they are no letters.
    // Digits, the hyphen, the point, the colon and B7 may follow but not come first.
    static const std::regex name("[A-Za-z_\xC0-\xD6\xD8-\xF6\xF8-\xFF][-A-Za-z0-9_.:\xB7\xC0-\xD6\xD8-\xF6\xF8-\xFF]*");
    if (!std::regex_match(element.Value(), name))
        return false;
    for (const TiXmlAttribute *a = element.FirstAttribute(); a; a = a->Next())
        if (!std::regex_match(a->Name(), name))
            return false;
    // Goes down the whole tree, so one bad name at any depth makes the result false.
    for (const TiXmlElement *child = element.FirstChildElement(); child; child = child->NextSiblingElement())
        if (!all_names_valid(*child))
            return false;
    return true;
}

TEST_F(KroConfig, AnyNameSurvivesSaveAndReload)
{
    // Some of these look like the store's own escape, in which _x0020_ stands for a space. They
    // must be told apart from a name that really holds a space.
    const std::vector<std::string> names = {
        "USB MIDI", "a&b", "x=y", "tab\there", "quote\"d", "<lt>", "semi;colon", ":colon", "\xB7" "dot",
        "caf\xe9", "\xc3\xa9" "clair", "\xd7", "_x0020_", "_x0020", "_x00zz_", "a_x0041_b", "_x0041_ ", "pos_x",
        "", "_", "2x", "\x01", "-", ".", "   ", "_ _", "__x0020_", "\x7f", "\xff"};
    // The fixed seed gives the same keys on every run, so a failure can be repeated.
    std::mt19937 random(15);
    std::vector<std::string> keys = names;
    for (int i = 0; i < 200; ++i) {
        std::string key;
        // Bytes from 1 to 255: zero is left out because it would end the name early. With a length
        // of 0 to 7, empty and repeated keys can occur.
        for (int n = int(random() % 8); n > 0; --n)
            key += char(1 + random() % 255);
        keys.push_back(key);
    }
    {
        kro_config cfg;
        for (size_t i = 0; i < names.size(); ++i)
            cfg.set_string("/odd/" + names[i] + "/inner/", names[i], "section " + std::to_string(i));
        for (size_t i = 0; i < keys.size(); ++i)
            cfg.set_string("/keys/", keys[i], "key " + std::to_string(i));
        cfg.set_string_array("/odd/", "MIDI ports", {"in", "out"});

        // The copy holds only valid names and can be copied again.
        TiXmlElement copy = cfg.get_section_copy("/odd/");
        EXPECT_TRUE(all_names_valid(copy));
        TiXmlElement again(copy);
        EXPECT_TRUE(all_names_valid(cfg.get_section_copy("/keys/")));
        ASSERT_TRUE(cfg.save());
    }
    EXPECT_TRUE(well_formed(file())) << read_file(file());
    EXPECT_NE(read_file(file()).find("<USB_x0020_MIDI>"), std::string::npos);

    kro_config cfg;
    // The text after the check is evaluated only when it fails, so an empty list is not indexed.
    EXPECT_TRUE(capture.errors.empty()) << capture.errors[0];
    // Each name got an element or attribute of its own: distinct names never
    // meet in one stored name.
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(cfg.get_string("/odd/" + names[i] + "/inner/", names[i], "lost"), "section " + std::to_string(i))
            << i;
    std::map<std::string, size_t> last;
    for (size_t i = 0; i < keys.size(); ++i)
        last[keys[i]] = i;  // a repeated random key keeps its last value
    for (const auto &key : last)
        EXPECT_EQ(cfg.get_string("/keys/", key.first, "lost"), "key " + std::to_string(key.second));
    EXPECT_EQ(cfg.get_string_array("/odd/", "MIDI ports"), (std::vector<std::string>{"in", "out"}));
}

TEST_F(KroConfig, NamesStoredByEarlierVersionsStillResolve)
{
    // Copied into the config folder, because save() rewrites the file it was loaded from.
    write_file(file(), read_file(fixture("earlier-names.xml")));
    {
        kro_config cfg;
        EXPECT_EQ(cfg.get_int("/io/2x_input/", "3d_mode", 0), 4);
        EXPECT_EQ(cfg.get_int("/io/cam\xc3\xa9ra/", "gain", 0), 7);
        EXPECT_EQ(cfg.get_string("/io/cam\xc3\xa9ra/", "pr\xc3\xa9set", ""), "warm");
        EXPECT_EQ(cfg.get_string("/9/", "_2", ""), "under");
        EXPECT_EQ(cfg.get_string("/9/", "__", ""), "two");
        EXPECT_EQ(cfg.get_string("/9/", "", ""), "empty key");
        // Holds an underscore and an x like an escape but is none, so it must be read as it
        // stands.
        EXPECT_EQ(cfg.get_int("/9/", "pos_x", 0), 3);
        ASSERT_TRUE(cfg.save());
    }
    EXPECT_TRUE(well_formed(file())) << read_file(file());
    kro_config cfg;
    // Read once more after the save, so the older names resolve from the newly written file as
    // well.
    EXPECT_EQ(cfg.get_string("/io/cam\xc3\xa9ra/", "pr\xc3\xa9set", ""), "warm");
    EXPECT_EQ(cfg.get_int("/io/cam\xc3\xa9ra/", "gain", 0), 7);
}

TEST_F(KroConfig, OddFilesLoadAgainAfterSave)
{
    // Text that looks like references or closing marks, broken UTF-8 and bare control characters:
    // each value must come back as it was set.
    const std::vector<std::string> values = {
        "caf\xe9", "\xc3\xa9t\xc3", "&#x\"'", "&#x41", "&#65;", "a]]>b", "-->", "\r\n\t", "<x>", "'", "\x7f\xff"};
    for (const char *name : {"declaration-with-bom.xml", "odd-nodes.xml"}) {
        clean();
        capture.errors.clear();
        write_file(file(), read_file(fixture(name)));
        {
            kro_config cfg;
            for (size_t i = 0; i < values.size(); ++i)
                cfg.set_string("/values/", "v" + std::to_string(i), values[i]);
            TiXmlElement tree("tree");
            // The arrow inside the text would end the comment early if it were written as it is.
            // The CDATA below has the same trouble with its own end mark.
            tree.InsertEndChild(TiXmlComment("a --> b"));
            TiXmlText cdata("x ]]> y");
            cdata.SetCDATA(true);
            tree.InsertEndChild(cdata);
            tree.InsertEndChild(TiXmlUnknown());  // empty: would not read back as one
            tree.InsertEndChild(TiXmlText("text & <more>"));
            cfg.put_section_element("/nodes/", tree);
            ASSERT_TRUE(cfg.save());
        }
        // Compared with the file after a second load and save: if writing changed anything on the
        // way, the two would differ.
        const std::string first = read_file(file());
        EXPECT_TRUE(well_formed(file())) << name << "\n" << first;
        {
            kro_config cfg;
            EXPECT_TRUE(capture.errors.empty()) << name << ": " << capture.errors[0];
            for (size_t i = 0; i < values.size(); ++i)
                EXPECT_EQ(cfg.get_string("/values/", "v" + std::to_string(i), "lost"), values[i]) << name << " " << i;
            ASSERT_TRUE(cfg.save());
        }
        // What was saved reads back as itself.
        EXPECT_EQ(read_file(file()), first) << name;
        EXPECT_FALSE(kro_test::file_exists(file() + ".damaged")) << name;
    }
    clean();
    write_file(file(), read_file(fixture("odd-nodes.xml")));
    kro_config hand_made;
    EXPECT_EQ(hand_made.get_int("/performance/", "framerate", 25), 30);
    EXPECT_EQ(hand_made.get_string("/performance/", "name", ""), "a & b AB");
    EXPECT_EQ(hand_made.get_string("/performance/", "quote", ""), "say \"hi\"");
}

// Nesting that the reader would follow into a stack overflow, each hidden in
// a different way from a scan that did not read the text as the reader does.
TEST_F(KroConfig, DeeplyNestedFileIsRefusedWithoutBeingParsed)
{
    // Each level opens one element, and the closing tags in most rows sit inside a value, a
    // comment or the like, where they close nothing. A scan that counted them would take the file
    // for a flat one.
    struct row {
        const char *level;
        int count;
    } rows[] = {
        {"<a>", 40000},
        {"<a>", 5000},
        {"<a x=\"</a>\">", 40000},
        {"<a x='/>'>", 40000},
        {"<a><!-- </a> -->", 40000},
        {"<a><![CDATA[</a>]]>", 40000},
        {"<a><?xml version=\"</a>\"?>", 40000},
        {"<a><?XML encoding='>' ?>", 40000},
        {"<a\n>text<b/><c x=\x27>\x27 />", 40000},
        {"<\xe9>", 40000},
        {"<a><!DOCTYPE </a>", 40000},
    };
    for (const row &r : rows) {
        clean();
        capture.errors.clear();
        std::string text = "<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0>";
        for (int i = 0; i < r.count; ++i)
            text += r.level;
        write_file(file(), text);
        {
            kro_config cfg;
            EXPECT_EQ(cfg.get_int("/performance/", "framerate", 25), 25);
            ASSERT_EQ(capture.errors.size(), 1u) << r.level;
            // The elements are left open, so a parser would refuse the file too. Only the text of
            // the message shows that it was refused for its depth.
            EXPECT_NE(capture.errors[0].find("nested deeper than 16 levels"), std::string::npos)
                << r.level << ": " << capture.errors[0];
            ASSERT_TRUE(cfg.save());
        }
        EXPECT_EQ(read_file(file() + ".damaged"), text) << r.level;
        // The new file is small, so nothing of the nested text was carried into it.
        EXPECT_LT(read_file(file()).size(), 4096u);
    }
}

TEST_F(KroConfig, StoreNeverWritesDeeperThanItReads)
{
    // Level 0 is the root, level 1 is Configuration0 and the others are plain elements. Nothing is
    // closed, which is left to the caller.
    auto nested = [](int levels) {
        std::string text = "<?xml version=\"1.0\" ?>\n";
        for (int i = 0; i < levels; ++i)
            text += i == 0 ? "<KroventisConfiguration20>" : i == 1 ? "<Configuration0>" : "<a>";
        return text;
    };
    // The deepest file the store reads, closed, loads; one level more does not.
    std::string deepest = nested(kro_config::max_depth);
    // Closes the plain elements alone: nested(5) opens three of them, and the loop runs for 5, 4
    // and 3.
    for (int i = kro_config::max_depth; i > 2; --i)
        deepest += "</a>";
    deepest += "</Configuration0></KroventisConfiguration20>\n";
    write_file(file(), deepest);
    {
        kro_config cfg;
        EXPECT_TRUE(capture.errors.empty());
    }
    write_file(file(), nested(kro_config::max_depth + 1));
    {
        kro_config cfg;
        EXPECT_EQ(capture.errors.size(), 1u);
    }
    clean();
    capture.errors.clear();

    std::string path;
    // Forty sections deep, well past the 16 levels the reader accepts.
    for (int i = 0; i < 40; ++i)
        path += "/s" + std::to_string(i);
    TiXmlElement tree("t0");
    TiXmlElement *leaf = &tree;
    // InsertEndChild stores a copy and returns it. The next level has to be added to that copy,
    // since the temporary is gone after the statement.
    for (int i = 1; i < 100; ++i)
        leaf = leaf->InsertEndChild(TiXmlElement("t" + std::to_string(i)))->ToElement();
    {
        kro_config cfg;
        cfg.set_int(path, "deep", 5);
        cfg.set_int(path + "/x", "deeper", 6);
        cfg.put_section_element("/tree/", tree);
        cfg.replace_section_children(path, tree);
        ASSERT_TRUE(cfg.save());
    }
    kro_config cfg;
    EXPECT_TRUE(capture.errors.empty()) << capture.errors[0];
    // The same long path finds its value after a reload, although the file stays within the limit.
    EXPECT_EQ(cfg.get_int(path, "deep", 0), 5);
    EXPECT_EQ(cfg.get_int(path + "/x", "deeper", 0), 6);
    EXPECT_NE(cfg.get_section_copy("/tree/").FirstChildElement("t0"), nullptr);
}

// The pid of a process that has ended.
pid_t gone_pid()
{
    const pid_t child = fork();
    // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
    // buffers it shares by copy with the test program.
    if (child == 0)
        _exit(0);
    int status = 0;
    // Until it is waited for, an ended child keeps its pid as a zombie and would still look like a
    // running process.
    waitpid(child, &status, 0);
    return child;
}

TEST(ReplaceFile, KeepsTheModeAndRemovesOnlyTheTemporariesOfRunsThatAreGone)
{
    kro_test::temp_dir dir("kro_replace");
    const std::string file = dir.file("show.kro");
    kro_test::write_file(file, "old");
    // Set by hand because the umask may have taken the write bit of the group away when the file
    // was created.
    chmod(file.c_str(), 0664);
    // A temporary is named after its file, the pid of its writer and a number. This writer has
    // ended, so its file is the one to be removed.
    const std::string gone = "show.kro.tmp" + std::to_string(gone_pid()) + "_3";
    // This process is still running, so another save of its own could be using a file of that
    // name.
    const std::string own = "show.kro.tmp" + std::to_string(getpid()) + "_999";
    const std::string running = "show.kro.tmp1_0";  // init's
    const std::string other_file = "set.krs.tmp" + std::to_string(gone_pid()) + "_0";
    const std::string other_naming = "show.kro.XXab12";
    for (const std::string &name : {gone, own, running, other_file, other_naming})
        kro_test::write_file(dir.file(name), "left");

    // An empty string means success; otherwise it would hold the reason.
    EXPECT_EQ(kro_replace_file(file, "new"), "");
    EXPECT_EQ(kro_test::read_file(file), "new");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_FALSE(fs::exists(dir.file(gone)));
    for (const std::string &name : {own, running, other_file, other_naming})
        EXPECT_TRUE(fs::exists(dir.file(name))) << name;
}

TEST(ReplaceFile, ADocumentIsWrittenAsTinyXmlSavesItAndKeepsTheMode)
{
    kro_test::temp_dir dir("kro_replace");
    TiXmlDocument document;
    TiXmlElement root("Set");
    root.SetAttribute("name", "a & <b>");
    TiXmlElement child("Layer");
    child.InsertEndChild(TiXmlText("text"));
    root.InsertEndChild(child);
    document.InsertEndChild(root);
    const std::string saved = dir.file("saved.xml"), replaced = dir.file("replaced.xml");
    // TinyXML's own output is the measure for the replaced file, which must match it byte for
    // byte.
    ASSERT_TRUE(document.SaveFile(saved.c_str()));
    // There has to be an old file, since the mode checked below is taken from it.
    kro_test::write_file(replaced, "old");
    chmod(replaced.c_str(), 0640);
    EXPECT_EQ(kro_replace_xml_file(replaced, document), "");
    EXPECT_EQ(kro_test::read_file(replaced), kro_test::read_file(saved));
    struct stat st {};
    ASSERT_EQ(stat(replaced.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
