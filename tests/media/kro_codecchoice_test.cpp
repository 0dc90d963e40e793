/*
 * Checks how external_codec_for_file decides, for a given file, between the external decoder
 * (true) and the internal one (false). Small real clips are made with ffmpeg, and the decision is
 * driven through three inputs: the prefer_external settings, the answer stored under the file's
 * own configuration section, and a replaceable question to the operator. Each test sets these,
 * makes the query, then looks at the result, at what was stored and at whether the question was
 * put. The configuration and both hooks are shared by the whole process, so the fixture puts them
 * back when a test ends.
 */
#include "media/kro_codecchoice.h"

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_test_support.h"

namespace {

class CodecChoice : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so the folder already exists when make()
    // writes into it, and saved_main already holds the original hook.
    CodecChoice()
    {
        movie = make("clip.mov", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -c:v libx264 -pix_fmt yuv420p");
        sound = make("tone.wav", "-f lavfi -i sine=frequency=440:duration=1");
        // Stands in for the question to the operator: it notes the title asked about and gives the
        // answer and the "remember" tick the test has chosen. It captures this, so it must not
        // outlive the fixture.
        ask_codec_choice = [this](const std::string &title, bool &remember) {
            asked.push_back(title);
            remember = tick_remember;
            return answer_internal;
        };
    }
    // Both settings go back to true because some tests never call prefer_external() and count on
    // finding them so.
    ~CodecChoice() override
    {
        ask_codec_choice = nullptr;
        codec_choice_on_main_thread = saved_main;
        cfg->set_bool("/media/avi/", "prefer_external", true);
        cfg->set_bool("/media/quicktime/", "prefer_external", true);
    }
    std::string make(const std::string &name, const std::string &input)
    {
        const std::string path = dir.file(name);
        const std::string command = "ffmpeg -nostdin -loglevel error -y " + input + " '" + path + "'";
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do. A failed ffmpeg run therefore marks the test as failed but
        // lets it go on.
        EXPECT_EQ(kro_test::run_shell(command), 0) << command;
        return path;
    }
    // Different paths can give the same section, since sanitize_key may map different characters
    // to one; the last test depends on that.
    std::string section_of(std::string file) { return "/media/mediafilesettings/" + kro_config::sanitize_key(file); }
    std::string stored(const std::string &file)
    {
        // The fallback "unknown" lets a test tell an entry without an answer from either stored
        // answer.
        return cfg->get_string(section_of(file), "internal_externalcodec", "unknown");
    }
    // Sets both sections together, because one of them left at true could decide the query before
    // the stored answer or the operator does.
    void prefer_external(bool value)
    {
        cfg->set_bool("/media/avi/", "prefer_external", value);
        cfg->set_bool("/media/quicktime/", "prefer_external", value);
    }

    singleton_ref<kro_config> cfg;
    kro_test::temp_dir dir{"kro_codecchoice"};
    std::string movie, sound;
    std::vector<std::string> asked;
    bool tick_remember = true, answer_internal = true;
    std::function<bool()> saved_main = codec_choice_on_main_thread;
};

}  // namespace

TEST_F(CodecChoice, StoredAnswersDecide)
{
    prefer_external(false);
    struct stored_case {
        const char *value;
        bool external;
    };
    // With both settings off, a true result can only come from the stored value. "prefer_external"
    // is accepted as an answer too and counts as external.
    const stored_case cases[] = {{"external", true}, {"internal", false}, {"prefer_external", true}};
    for (const stored_case &c : cases) {
        SCOPED_TRACE(c.value);
        cfg->set_string(section_of(movie), "internal_externalcodec", c.value);
        EXPECT_EQ(external_codec_for_file(movie), c.external);
        // Only the answer was put in by hand, so the file name found here was written by the query
        // itself.
        EXPECT_EQ(cfg->get_string(section_of(movie), "filename", ""), movie);
    }
    EXPECT_TRUE(asked.empty());
}

TEST_F(CodecChoice, PreferredExternalIsStoredAtTheFirstQuery)
{
    // The operator would answer "internal" here, so true also shows that the setting decided.
    EXPECT_TRUE(external_codec_for_file(movie));
    EXPECT_EQ(stored(movie), "external");
    EXPECT_TRUE(asked.empty());
}

TEST_F(CodecChoice, TheOperatorIsAskedWhenNeitherSettingPrefersExternal)
{
    prefer_external(false);
    // Without the tick the answer holds for one query only: nothing is stored, and the next query
    // asks again. With the tick it is stored, and the third query is settled from the entry.
    tick_remember = false;
    EXPECT_FALSE(external_codec_for_file(movie));
    EXPECT_EQ(stored(movie), "unknown");
    tick_remember = true;
    EXPECT_FALSE(external_codec_for_file(movie));
    EXPECT_EQ(stored(movie), "internal");
    EXPECT_EQ(asked, (std::vector<std::string>{"clip.mov", "clip.mov"}));
    EXPECT_FALSE(external_codec_for_file(movie));  // no third question
    EXPECT_EQ(asked.size(), 2u);
}

// The cached movie does not read every kind the decoder does: for those the
// operator is not asked, and an "internal" stored for one (by an older run)
// does not keep the file from opening.
TEST_F(CodecChoice, KindsOnlyTheDecoderReadsAreExternalWithoutAQuestion)
{
    prefer_external(false);
    // Encoded just as clip.mov is, so the container alone makes the difference.
    const std::string mp4 = make("clip.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -c:v libx264 "
                                             "-pix_fmt yuv420p");
    EXPECT_TRUE(external_codec_for_file(mp4));
    EXPECT_TRUE(asked.empty());
    cfg->set_string(section_of(mp4), "internal_externalcodec", "internal");
    EXPECT_TRUE(external_codec_for_file(mp4));
    EXPECT_TRUE(asked.empty());
}

TEST_F(CodecChoice, SoundOnlyFilesAreExternalWithoutAQuestion)
{
    prefer_external(false);
    EXPECT_TRUE(external_codec_for_file(sound));
    EXPECT_EQ(stored(sound), "external");
    EXPECT_TRUE(asked.empty());
}

TEST_F(CodecChoice, OffTheMainThreadTheAnswerIsExternalAndNothingIsStored)
{
    prefer_external(false);
    // The destructor puts the original hook back. The operator's answer would be "internal", so
    // true here cannot have come from a question.
    codec_choice_on_main_thread = [] { return false; };
    EXPECT_TRUE(external_codec_for_file(movie));
    EXPECT_EQ(stored(movie), "unknown");
    EXPECT_TRUE(asked.empty());
}

TEST_F(CodecChoice, FilesTheDecoderCannotOpenAreNoDecoderMovies)
{
    const std::string text = dir.file("notes.bin");
    // Sixty-four equal bytes form no movie. The settings still prefer external here, yet the
    // result is false, and the "none" fallback below shows that no entry was made.
    kro_test::write_file(text, std::string(64, '\x01'));
    EXPECT_FALSE(external_codec_for_file(text));
    EXPECT_EQ(cfg->get_string(section_of(text), "filename", "none"), "none");
}

// "a.b.mov" and "a_b.mov" share one entry: the answer one file left there is
// no answer for the other, which is decided afresh.
TEST_F(CodecChoice, AnAnswerStoredForAnotherFileOfTheSameKeyIsNoAnswer)
{
    prefer_external(false);
    const std::string first = make("a.b.mov", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -c:v mpeg4");
    const std::string second = make("a_b.mov", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -c:v mpeg4");
    // If the two names ever stopped sharing a section, the rest would pass without testing
    // anything, so the test ends here.
    ASSERT_EQ(section_of(first), section_of(second));
    cfg->set_string(section_of(first), "filename", first);
    cfg->set_string(section_of(first), "internal_externalcodec", "internal");
    // The fresh answer is the opposite of the one stored for the first file, so a true result
    // proves the old entry was not used.
    answer_internal = false;
    EXPECT_TRUE(external_codec_for_file(second));
    EXPECT_EQ(asked, std::vector<std::string>{"a_b.mov"});
    // The entry now belongs to the second file, both name and answer.
    EXPECT_EQ(cfg->get_string(section_of(second), "filename", ""), second);
    EXPECT_EQ(stored(second), "external");
}
