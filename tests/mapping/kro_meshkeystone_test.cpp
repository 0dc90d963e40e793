// Mesh keystone import: the stage model's objects and their names, the chunk
// walk that keeps broken files away from the 3DS reader, centres, the picture
// edge setting and the stored mesh fields.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_singleton.h"
#include "kro_meshscene_fixture.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2element.h"
#include "mapping/kro_meshscene.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_filesaveable.h"

using namespace kro_mesh_test;

namespace {

// Loads scene files written on the spot into keystone elements and checks what the element holds
// afterwards and what was reported. Well-formed scenes come from a list of meshes, broken ones
// from raw bytes or hand-built chunks. Error messages go to a capturing sink for the length of a
// test, so a refused load is judged by its return value, its message and the state the element
// keeps.
class MeshKeystone : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        before = kro_set_log_sink(&errors);
        // Set for every test, since loading a scene can write a corrected edge back to this
        // setting.
        cfg->set_int("/performance/", "keystone_3ds_fbo_edgesize", 1024);
    }
    void TearDown() override
    {
        // The capturing sink is a member and dies with the fixture, so the former sink has to be
        // back in place before that.
        kro_set_log_sink(before);
        widget_test::TearDown();
    }
    // Writing under the same name again replaces the earlier file, which the loops below use to
    // run many scenes through one path.
    std::string scene(const std::string &file, const std::vector<mesh_spec> &meshes)
    {
        const std::string path = dir.path() + "/" + file;
        EXPECT_TRUE(write_scene(path, meshes));
        return path;
    }
    std::string bytes_file(const std::string &file, const std::string &bytes)
    {
        const std::string path = dir.path() + "/" + file;
        kro_test::write_file(path, bytes);
        return path;
    }
    static std::unique_ptr<kro_keystone2element> element()
    {
        return std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
    }
    // Gives an empty string when nothing was reported, so a check on it fails with a readable
    // message instead of reading past an empty list.
    std::string last_error() const { return errors.errors.empty() ? std::string() : errors.errors.back(); }

    singleton_ref<kro_config> cfg;
    kro_test::temp_dir dir;
    kro_test::error_capture errors;
    // The sink that was active before SetUp; it is only borrowed.
    kro_log_sink *before = nullptr;
};

}  // namespace

TEST_F(MeshKeystone, FiveObjectsLoadWithTheFirstProjectorAndViewer)
{
    auto e = element();
    ASSERT_TRUE(e->load_3ds(scene("stage.3ds", stage())));
    EXPECT_TRUE(e->mesh_loaded);
    EXPECT_EQ(e->mesh_current_projector, "beamer_1");
    EXPECT_EQ(e->mesh_current_viewer, "viewer_1");
    EXPECT_EQ(e->projector_fov, 60);
    EXPECT_EQ(e->viewer_fov, 60);
    EXPECT_EQ(e->mesh_fbo_edge, 1024);
    ASSERT_EQ(e->mesh_projector_names.GetCount(), 1u);
    ASSERT_EQ(e->mesh_viewer_names.GetCount(), 1u);
    EXPECT_TRUE(errors.errors.empty()) << last_error();
}

TEST_F(MeshKeystone, NamesAreMatchedAndListedInLowerCase)
{
    std::vector<mesh_spec> meshes = stage();
    meshes[0].name = "Target";
    meshes[1].name = "BEAMER_1";
    auto e = element();
    ASSERT_TRUE(e->load_3ds(scene("upper.3ds", meshes))) << last_error();
    EXPECT_EQ(e->mesh_projector_names[0], "beamer_1");
    // find_mesh gives an index, or a negative number for no match. The lookup itself respects
    // case: names are lowered on loading, so "Target" no longer finds anything.
    EXPECT_GE(e->mesh_scene->find_mesh("target"), 0);
    EXPECT_LT(e->mesh_scene->find_mesh("Target"), 0);
}

TEST_F(MeshKeystone, FourMeshesAreNotEnoughBeforeAnyNameIsChecked)
{
    std::vector<mesh_spec> meshes = stage();
    // Drops the last of the five stage objects. A name is now missing too, but the message must be
    // the one about the count.
    meshes.pop_back();
    auto e = element();
    EXPECT_FALSE(e->load_3ds(scene("four.3ds", meshes)));
    // rfind with position 0 tests for a prefix, as it can match only at the very start.
    EXPECT_EQ(last_error().rfind("3DS importer: not enough objects found - \nneed at least 5 objects named", 0), 0u);
    EXPECT_NE(last_error().find("Were all objects included in the export?"), std::string::npos);
    EXPECT_FALSE(e->mesh_loaded);
}

TEST_F(MeshKeystone, EachMissingObjectIsNamed)
{
    for (size_t missing = 0; missing < 5; ++missing) {
        std::vector<mesh_spec> meshes = stage();
        const std::string name = meshes[missing].name;
        // Renamed and not removed, so the scene stays above the minimum count and the check of the
        // names is reached. Each round takes away one of the five required names.
        meshes[missing].name = "other";
        meshes.push_back(marker("spare", 0, 0, 0));
        auto e = element();
        EXPECT_FALSE(e->load_3ds(scene("missing.3ds", meshes)));
        EXPECT_EQ(last_error(), "3DS importer: no mesh called '" + name + "'");
    }
}

TEST_F(MeshKeystone, EveryProjectorNeedsAnAimButTheBalanceOnlyCounts)
{
    std::vector<mesh_spec> meshes = stage();
    meshes.push_back(marker("beamer_2", 3, -5, 1));
    auto e = element();
    EXPECT_FALSE(e->load_3ds(scene("second.3ds", meshes)));
    EXPECT_EQ(last_error(), "3DS importer: every beamer must have target ( eg. beamer_1 , beamer_1_tgt )");
    // Projectors and aims are compared by number alone: two projectors and two names ending in
    // "beamer_tgt" or "_tgt" pass, although none is called beamer_2_tgt.
    meshes.push_back(marker("spare_beamer_tgt", 7, 7, 7));
    ASSERT_TRUE(e->load_3ds(scene("second.3ds", meshes))) << last_error();
    ASSERT_EQ(e->mesh_projector_names.GetCount(), 2u);
    EXPECT_EQ(e->mesh_projector_names[1], "beamer_2");
    // A name without a mesh has its centre at the origin.
    EXPECT_EQ(e->mesh_centre("beamer_2_tgt"), (std::array<float, 3>{0, 0, 0}));
}

TEST_F(MeshKeystone, AMeshBelowZeroIsCentredOnItsPoints)
{
    std::vector<mesh_spec> meshes = stage();
    // All coordinates are negative. A bounding box that started from zero would keep 0 as its
    // upper bound and pull the centre towards the origin, x to about -2 instead of -4.
    meshes[1] = marker("beamer_1", -4, -6, -2);
    auto e = element();
    ASSERT_TRUE(e->load_3ds(scene("below.3ds", meshes))) << last_error();
    const std::array<float, 3> c = e->mesh_centre("beamer_1");
    EXPECT_FLOAT_EQ(c[0], -4);
    EXPECT_FLOAT_EQ(c[1], -6);
    EXPECT_FLOAT_EQ(c[2], -2);
}

TEST_F(MeshKeystone, ASecondFileReplacesNamesAndCameras)
{
    auto e = element();
    ASSERT_TRUE(e->load_3ds(scene("one.3ds", stage())));
    // Both values are changed by hand to show that the second load overwrites them and does not
    // keep what was chosen for the first scene.
    e->mesh_current_projector = "elsewhere";
    e->projector_fov = 30;
    std::vector<mesh_spec> meshes = stage();
    // Placed in front because the first projector in file order becomes the current one. Its aim
    // may stand anywhere in the list.
    meshes.insert(meshes.begin(), marker("beamer_0", 1, 1, 1));
    meshes.push_back(marker("beamer_0_tgt", 2, 2, 2));
    ASSERT_TRUE(e->load_3ds(scene("two.3ds", meshes)));
    ASSERT_EQ(e->mesh_projector_names.GetCount(), 2u);
    EXPECT_EQ(e->mesh_current_projector, "beamer_0");
    EXPECT_EQ(e->projector_fov, 60);
}

TEST_F(MeshKeystone, TheEdgeSettingIsAPowerOfTwoInsideItsLimits)
{
    const struct {
        // Pairs of the configured value and the edge expected from it: 1000 becomes 1024, a power
        // of two stays as it is, and values outside 64 to 8192, negative ones included, end at the
        // nearer limit.
        int setting, edge;
    } cases[] = {{1000, 1024}, {2048, 2048}, {1000000, 8192}, {5, 64}, {-3, 64}};
    const std::string path = scene("stage.3ds", stage());
    for (const auto &c : cases) {
        cfg->set_int("/performance/", "keystone_3ds_fbo_edgesize", c.setting);
        auto e = element();
        ASSERT_TRUE(e->load_3ds(path));
        EXPECT_EQ(e->mesh_fbo_edge, c.edge) << c.setting;
        // The corrected edge is also written back, so the setting afterwards shows the value in
        // use.
        EXPECT_EQ(cfg->get_int("/performance/", "keystone_3ds_fbo_edgesize", 0), c.edge) << c.setting;
    }
}

TEST_F(MeshKeystone, BrokenFilesAreRefusedAndChangeNothing)
{
    std::vector<chunk> bad_face = stage_objects();
    // The face names point 5 while the object has points 0 to 2.
    bad_face[0] = object("target", {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, {{0, 1, 5}});
    std::vector<chunk> no_points = stage_objects();
    no_points[0] = object("target", {}, {{0, 1, 2}}, false);
    std::vector<chunk> zero_length = stage_objects();
    // A chunk's length counts its own 6 byte header, so a length of 0 would never move a walk
    // forward.
    zero_length[2].children[0].children.push_back({0x4111, "", {}, 0});
    std::vector<chunk> long_name = stage_objects();
    // 64 letters leave no room for the closing zero in a name field of 64 bytes.
    long_name[4].data = name(std::string(64, 'v'));
    const std::string good = file_of(stage_objects());
    // Each case spoils one thing in an otherwise complete stage. A node that is its own parent, or
    // two nodes that are each other's parent, would send a walk up the tree round for ever.
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"bad face index", file_of(bad_face)},
        {"faces without points", file_of(no_points)},
        {"zero-length chunk", file_of(zero_length)},
        {"name too long", file_of(long_name)},
        {"truncated", good.substr(0, good.size() / 2)},
        {"self-parented node", file_of(stage_objects(), {object_node(3, 3, "target")})},
        {"parent cycle", file_of(stage_objects(), {object_node(1, 2, "target"), object_node(2, 1, "x")})},
        {"node without header", file_of(stage_objects(), {{0xB002, "", {}}})},
        // lib3ds ends a chunk's children at a chunk of id 0: the header after
        // it is never read, and the node is its own parent.
        {"node header after a chunk of id 0",
         file_of(stage_objects(), {{0xB002, "", {{0x0000, word(0), {}}, object_node(5, 0xFFFF, "target").children[1]}}})},
        {"track counting more keys", file_of(stage_objects(),
                                             {{0xB002, "", {{0xB020, word(0) + std::string(8, '\0') +
                                                                         std::string("\xff\xff\xff\x0f", 4), {}}}}})},
    };
    auto e = element();
    // A good scene is loaded first, so that every refusal below can be checked against something
    // worth keeping.
    ASSERT_TRUE(e->load_3ds(bytes_file("good.3ds", good))) << last_error();
    const wxString loaded_file = e->mesh_file;
    // Only the address is kept, to tell later whether the element still holds the very same scene
    // object.
    const kro_meshscene *loaded_scene = e->mesh_scene.get();
    for (const auto &c : cases) {
        // The chunk walk is asked directly as well: a non-empty answer is the reason for refusing.
        // This shows that the walk itself catches the case, and not only the load as a whole.
        EXPECT_NE(kro_meshscene::chunk_refusal(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()),
                  "")
            << c.what;
        // Emptied in each round, so that the message checked next cannot stem from the case
        // before.
        errors.errors.clear();
        EXPECT_FALSE(e->load_3ds(bytes_file("bad.3ds", c.bytes))) << c.what;
        EXPECT_EQ(last_error().rfind("3DS importer: Error: Loading 3DS file failed", 0), 0u) << c.what << ": "
                                                                                          << last_error();
        EXPECT_TRUE(e->mesh_loaded);
        EXPECT_EQ(e->mesh_file, loaded_file);
        EXPECT_EQ(e->mesh_scene.get(), loaded_scene);
        EXPECT_EQ(e->mesh_projector_names.GetCount(), 1u);
    }
}

TEST_F(MeshKeystone, AFileAbove64MiBIsNotRead)
{
    const std::string path = bytes_file("huge.3ds", file_of(stage_objects()));
    // Stretches a valid file to 80 MiB with zeros. Its beginning stays a proper stage, which
    // leaves the size as the reason for the refusal.
    ASSERT_EQ(truncate(path.c_str(), 80L << 20), 0);
    auto e = element();
    EXPECT_FALSE(e->load_3ds(path));
    EXPECT_NE(last_error().find("larger than 64 MiB"), std::string::npos) << last_error();
}

TEST_F(MeshKeystone, HandWrittenNodesFormTheirTree)
{
    // A dummy below "target" holding the wall: the dummy is no mesh of its
    // own, its child is.
    std::vector<chunk> objects = stage_objects();
    chunk dummy = object_node(1, 0, "$$$DUMMY");
    // The dummy has no mesh under its own name; this instance name leads it to the "target" mesh,
    // as the last check confirms.
    dummy.children.push_back({0xB011, name("target"), {}});
    const std::string bytes =
        file_of(objects, {object_node(0, 0xFFFF, "target"), dummy, object_node(2, 0xFFFF, "beamer_1")});
    auto e = element();
    ASSERT_TRUE(e->load_3ds(bytes_file("nodes.3ds", bytes))) << last_error();
    const std::vector<kro_meshnode> tree = e->mesh_scene->node_tree();
    ASSERT_EQ(tree.size(), 2u);
    // The order of the two root nodes is not relied on, so the one called "target" is picked
    // whichever comes first.
    const kro_meshnode &target = tree[0].name == "target" ? tree[0] : tree[1];
    EXPECT_EQ(target.name, "target");
    ASSERT_EQ(target.children.size(), 1u);
    EXPECT_EQ(target.children[0].name, "$$$DUMMY");
    EXPECT_EQ(target.children[0].mesh, e->mesh_scene->find_mesh("target"));  // its instance, the wall
}

TEST_F(MeshKeystone, AStoredElementLoadsItsRelativeFileAndKeepsItsCameras)
{
    std::vector<mesh_spec> meshes = stage();
    meshes.push_back(marker("viewer_2", 1, -5, 1));
    meshes.push_back(marker("viewer_2_tgt", 1, 0, 1));
    scene("room.3ds", meshes);
    TiXmlElement record("Keystone2Element");
    record.SetAttribute("mesh_file", "room.3ds");
    record.SetAttribute("mesh_current_viewer", "viewer_2");
    // No such projector is in the scene, so the element falls back to the first one. The stored
    // viewer exists and is kept although it is not the first.
    record.SetAttribute("mesh_current_projector", "nobody");
    // One angle for both cameras. It applies while the record has no separate ones; once those are
    // added below, 30 and 70 win over the 45.5 that is still there.
    record.SetAttribute("mesh_fov", "45.5");
    // Read as a keystone file in the test's folder reads it.
    auto read = [&] {
        auto e = element();
        // Relative scene names are resolved against this file's folder for as long as the object
        // lives, so it must exist before load is called. The keystone file itself need not be on
        // disk.
        kro_keystone2element::mesh_folder_scope folder(dir.path() + "/show.krokeystone2");
        e->load(&record, 0);
        return e;
    };
    auto e = read();
    ASSERT_TRUE(e->mesh_loaded) << last_error();
    EXPECT_EQ(e->mesh_current_viewer, "viewer_2");
    EXPECT_EQ(e->mesh_current_projector, "beamer_1");
    EXPECT_EQ(e->projector_fov, 45.5);
    EXPECT_EQ(e->viewer_fov, 45.5);

    record.SetAttribute("projector_fov", "30");
    record.SetAttribute("viewer_fov", "70");
    record.SetAttribute("mesh_file", "gone.3ds");
    auto other = read();
    EXPECT_FALSE(other->mesh_loaded);
    // Searched for among all messages, so it does not matter whether others follow it.
    EXPECT_NE(std::find(errors.errors.begin(), errors.errors.end(), "3DS file not found: " + dir.path() + "/gone.3ds"),
              errors.errors.end());
    EXPECT_EQ(other->projector_fov, 30);
    EXPECT_EQ(other->viewer_fov, 70);
    TiXmlElement parent("p");
    other->save(&parent);
    const TiXmlElement *saved = parent.FirstChildElement();
    // A scene that could not be found keeps its stored name, still relative, and its angles.
    // Saving the element therefore loses nothing.
    EXPECT_STREQ(saved->Attribute("mesh_file"), "gone.3ds");
    EXPECT_STREQ(saved->Attribute("projector_fov"), "30");
    EXPECT_STREQ(saved->Attribute("viewer_fov"), "70");
}

namespace {

// Answers the open dialog with the keystone file, then the question for the
// missing scene with the scene's new place; keeps every title asked.
struct locating_asker : kro_asker {
    // Answers are handed out from the front, one for each question. With none left the request
    // counts as cancelled.
    std::vector<wxString> answers, titles;
    bool choose_file(const kro_file_request &request, kro_file_reply &reply) override
    {
        titles.push_back(request.title);
        if (answers.empty())
            return false;
        reply.paths.Add(answers.front());
        answers.erase(answers.begin());
        return true;
    }
    int message_box(const wxString &, const wxString &, long) override { return wxID_OK; }
    wxSize display_size() override { return {1920, 1080}; }
};

// A file kind whose load reads one stored element, as a keystone file does.
struct element_file : kro_filesaveable {
    element_file() : kro_filesaveable("meshtest", "*.xml", "Open") {}
    // The file name is ignored and the record is built in memory, always naming a scene that does
    // not exist. The load still reports success, as a missing scene does not make the keystone
    // file fail.
    bool load_file(const wxFileName &) override
    {
        TiXmlElement record("Keystone2Element");
        record.SetAttribute("mesh_file", "moved.3ds");
        e->load(&record, 0);
        return true;
    }
    // Borrowed from the test, which must set it before anything is loaded.
    kro_keystone2element *e = nullptr;
};

}  // namespace

TEST_F(MeshKeystone, OnlyTheOperatorsOwnLoadAsksForAMissingScene)
{
    const std::string found = scene("elsewhere.3ds", stage());
    // The file only has to exist for the dialog path; its content is never read by this file kind.
    kro_test::write_file(dir.file("show.xml"), "<x/>");
    locating_asker asker;
    // The asker lives on the stack, so the previous one is put back as soon as the dialog is done
    // and before the ASSERT that could leave the test early.
    kro_asker *previous = set_asker(&asker);
    auto e = element();
    element_file file;
    file.e = e.get();

    // Read from a show file or a cel: reported, nobody asked.
    file.load_from(wxString::FromUTF8(dir.file("show.xml")));
    EXPECT_TRUE(asker.titles.empty());
    EXPECT_FALSE(e->mesh_loaded);
    EXPECT_TRUE(std::any_of(errors.errors.begin(), errors.errors.end(),
                            [](const std::string &e) { return e.rfind("3DS file not found", 0) == 0; }));

    // The operator's open dialog: the missing scene is asked for.
    asker.answers = {wxString::FromUTF8(dir.file("show.xml")), wxString::FromUTF8(found)};
    EXPECT_TRUE(file.load_dialog(false));
    set_asker(previous);
    ASSERT_EQ(asker.titles.size(), 2u);
    // Exactly two questions were asked, and the second one is about the scene.
    EXPECT_EQ(asker.titles[1], "Error: File not found - Please locate 3DS File");
    EXPECT_TRUE(e->mesh_loaded);
    // The element now holds the place the operator pointed to and no longer the stored
    // "moved.3ds".
    EXPECT_EQ(e->mesh_file, wxString::FromUTF8(found));
}
