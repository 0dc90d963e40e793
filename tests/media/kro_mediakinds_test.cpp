/*
 * Checks the table of media kinds, which maps a file name, a plain name or a kind number to the
 * row that can create the medium and that names the list it belongs to. A lookup that matches no
 * row gives null, so callers must test the result before using it.
 */
#include "media/kro_mediakinds.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "media/kro_cached_media.h"
#include "media/kro_cached_pic.h"

TEST(MediaKinds, EachNameFindsTheRowThatMakesOrRefusesIt)
{
    // Endings match in either case, as .PNG and .AVI show. An unknown ending and an empty name
    // find no row.
    const struct {
        const char *name;
        int kind_number;  // -1: no row
        const char *refused;
        kro_media_list list;
    } cases[] = {
        {"/pics/a.PNG", kro_kind_picture, nullptr, kro_media_list::pictures},
        {"/x/clip.mpeg", kro_kind_quicktime, nullptr, kro_media_list::movies},
        {"/x/clip.AVI", kro_kind_quicktime, nullptr, kro_media_list::movies},
        {"/x/clip.mov", kro_kind_quicktime, nullptr, kro_media_list::movies},
        {"/x/intro.swf", kro_kind_swf, nullptr, kro_media_list::flash},
        {"/x/(kro_text)Hello.txt", kro_kind_text, nullptr, kro_media_list::none},
        {"/x/note.krotext", kro_kind_text, nullptr, kro_media_list::none},
        {"/x/feed.krobridge", kro_kind_videobridge, nullptr, kro_media_list::none},
        {"/x/letter.xyz", -1, nullptr, kro_media_list::none},
        {"", -1, nullptr, kro_media_list::none},
    };
    for (const auto &c : cases) {
        const kro_mediakind *kind = kro_media_kind_for_file(c.name);
        if (c.kind_number < 0) {
            EXPECT_EQ(kind, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(kind, nullptr) << c.name;
        EXPECT_EQ(kind->kind_number, c.kind_number) << c.name;
        EXPECT_EQ(kind->list, c.list) << c.name;
        // A row either creates its medium or says why it refuses: create is null exactly when
        // refused is set.
        EXPECT_EQ(kind->create == nullptr, c.refused != nullptr) << c.name;
        if (c.refused) {
            EXPECT_STREQ(kind->refused, c.refused) << c.name;
        }
    }
    // Names that are no file: the text kind's and the Jitter channels'.
    const kro_mediakind *text = kro_media_kind_for_name("New Text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->kind_number, kro_kind_text);
    // The name lookup does not take just anything: a file of unknown type stays unclaimed here
    // too.
    EXPECT_EQ(kro_media_kind_for_name("/x/letter.xyz"), nullptr);
    const kro_mediakind *jitter = kro_media_kind_for_name("kroventis-jitter-bridge3");
    ASSERT_NE(jitter, nullptr);
    EXPECT_EQ(jitter->kind_number, kro_kind_jitter);
    EXPECT_EQ(jitter->list, kro_media_list::live);
}

TEST(MediaKinds, StillPictureRowMakesAnUnopenedPicture)
{
    EXPECT_EQ(kro_media_kind_for_file("/pics/scan.tiff"), &kro_cached_pic_kind);
    // The caller owns what create returns.
    std::unique_ptr<kro_cached_media> medium(kro_cached_pic_kind.create());
    ASSERT_NE(dynamic_cast<kro_cached_pic *>(medium.get()), nullptr);
    EXPECT_EQ(medium->kind(), kro_kind_picture);
    // Creating opens no file, so there are no frames yet.
    EXPECT_EQ(medium->frame_count, 0u);
}

TEST(MediaKinds, KindNumbersAreOneRowEach)
{
    // The lists are chosen by the medium's kind number: each has one row.
    std::set<int> seen;
    for (const kro_mediakind *kind : kro_media_kinds()) {
        // insert reports false for a number already seen, and looking the number up must lead back
        // to this very row.
        EXPECT_TRUE(seen.insert(kind->kind_number).second) << kind->kind_number;
        EXPECT_EQ(kro_media_kind_of(kind->kind_number), kind);
    }
    EXPECT_EQ(kro_media_kind_of(kro_kind_picturefolder)->list, kro_media_list::movies);
    EXPECT_EQ(kro_media_kind_of(kro_kind_livecapture)->list, kro_media_list::live);
    // A medium without a kind has no row, so this lookup can return null.
    EXPECT_EQ(kro_media_kind_of(kro_kind_none), nullptr);
}
