/*
 * Surrounds a kro_set with what it needs to create, load and store patches without a display or a
 * user. SetUp swaps the globals the set reaches for and keeps the earlier values; TearDown
 * destroys the set first, then what it was built on, and puts those values back. Questions are
 * answered from queues that a test fills beforehand, and what was asked is recorded for checking.
 * The helpers build patches from XML snapshots and read back which slots or titles resulted.
 */
#pragma once
// The set as the program makes it: the show model, a media registry and an
// editor for the clips that patches create, the set behind global_set, an
// asker that answers from scripts, and a working folder of its own.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <tinyxml.h>
#include <wx/defs.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_show_fixture.h"
#include "kro_test_support.h"
#include "media/kro_globalmediacache.h"
#include "show/kro_editor.h"
#include "show/kro_patch.h"
#include "show/kro_set.h"
#include "widgets/kro_asker.h"

// Each kind of question takes its answers from the front of its own queue. An empty queue answers
// as a user who cancels, or with No for a message box, so an unexpected question does not block a
// test.
class scripted_set_asker : public kro_asker {
public:
    struct replace_answer {
        int result;
        bool replace;
        int number;
    };
    bool choose_file(const kro_file_request &, kro_file_reply &reply) override
    {
        // Counted before the queue is looked at, so cancelled requests count as well.
        ++file_requests;
        if (files.empty())
            return false;
        reply.paths.Add(files.front());
        files.pop_front();
        return true;
    }
    int message_box(const wxString &message, const wxString &, long) override
    {
        messages.push_back(message);
        if (box_answers.empty())
            return wxID_NO;
        const int a = box_answers.front();
        box_answers.pop_front();
        return a;
    }
    wxSize display_size() override { return wxSize(1920, 1080); }
    bool text_entry(const wxString &message, const wxString &caption, const wxString &initial,
                    wxString &answer) override
    {
        // Stored as message, caption and initial text, so index 2 is the name that was suggested.
        text_requests.push_back({message, caption, initial});
        if (texts.empty())
            return false;
        answer = texts.front();
        texts.pop_front();
        return true;
    }
    int replace_patch(kro_replace_request &request) override
    {
        // Copied before the answer overwrites its fields, so the test sees what the set proposed.
        replace_requests.push_back(request);
        if (replaces.empty())
            return wxID_CANCEL;
        const replace_answer a = replaces.front();
        replaces.pop_front();
        // Written back even when the result is wxID_CANCEL; the caller has to go by the result.
        request.replace = a.replace;
        request.number = a.number;
        return a.result;
    }

    std::deque<wxString> files;
    int file_requests = 0;
    std::deque<int> box_answers;
    std::vector<wxString> messages;
    std::deque<wxString> texts;
    std::vector<std::vector<wxString>> text_requests;
    std::deque<replace_answer> replaces;
    std::vector<kro_replace_request> replace_requests;
};

template <class Base = widget_test>
class set_test : public show_test<Base> {
protected:
    void SetUp() override
    {
        show_test<Base>::SetUp();
        singleton_ref<kro_config> cfg;
        // A fresh error count, so that no test runs into the flood limit.
        cfg->set_int("/stability/", "allerrcount", 0);
        cfg->set_int("/stability/", "lasterrcount", 0);
        cfg->set_string("/stability/", "lasterror", "");
        cfg->set_int("/windows/defaultset/", "type", 1);
        cfg->set_double("/windows/misc/set", "width", 2.0);
        char buffer[4096];
        // If getcwd fails the string stays empty, and TearDown then does not try to change back.
        previous_dir = getcwd(buffer, sizeof buffer) ? buffer : "";
        folder.reset(new kro_test::temp_dir("kro_set"));
        EXPECT_EQ(chdir(folder->path().c_str()), 0);
        global_mediacache = new kro_globalmediacache;
        editor.reset(new kro_editor);
        saved_layers_gone = clip_show_hooks.layers_gone;
        clip_show_hooks.layers_gone = nullptr;
        saved_hooks = set_hooks;
        // Default hooks, so that nothing installed by an earlier test acts on this set.
        set_hooks = kro_set_hooks();
        previous_asker = set_asker_instance(&asker);
        set.reset(new kro_set);
        global_set = set.get();
    }
    void TearDown() override
    {
        set.reset();
        global_set = nullptr;
        // The explicit this is needed because manager comes from a base class that depends on the
        // template parameter.
        this->manager.reset();
        set_asker_instance(previous_asker);
        set_hooks = saved_hooks;
        clip_show_hooks.layers_gone = saved_layers_gone;
        editor.reset();
        delete global_mediacache;
        global_mediacache = nullptr;
        // The working folder is left before the object that owns it goes.
        if (!previous_dir.empty()) {
            EXPECT_EQ(chdir(previous_dir.c_str()), 0);
        }
        folder.reset();
        show_test<Base>::TearDown();
    }
    static kro_asker *set_asker_instance(kro_asker *a) { return ::set_asker(a); }

    // Makes the track manager anew with count tracks.
    void use_tracks(int count)
    {
        singleton_ref<kro_config> cfg;
        // The count must be in the configuration before the manager is made. It goes back to 2
        // afterwards, so later tests get the usual tracks.
        cfg->set_int("/windows/misc/", "track_count", count);
        // Emptied first, since reset with a new object would build the second manager while the
        // first still exists.
        this->manager.reset();
        this->manager.reset(new kro_trackmanager);
        cfg->set_int("/windows/misc/", "track_count", 2);
    }
    kro_track &track(int i) { return *this->manager->track(i).get(); }

    // A "Track" snapshot with one empty clip on each of the slots.
    static TiXmlElement track_element(std::initializer_list<int> slots)
    {
        TiXmlElement t("Track");
        int id = 1;
        for (int slot : slots) {
            TiXmlElement c("Clip");
            c.SetAttribute("movie", "");
            TiXmlElement inner("InnerWidget");
            inner.SetAttribute("id", id);
            c.InsertEndChild(inner);
            t.InsertEndChild(c);
            TiXmlElement l("Layer");
            l.SetAttribute("clipid", wxString::Format("%.6d", id).utf8_str().data());
            l.SetAttribute("positioninstack", slot);
            t.InsertEndChild(l);
            ++id;
        }
        return t;
    }
    // Slots of the track that hold a layer.
    std::vector<int> occupied(int track_index)
    {
        std::vector<int> slots;
        for (int i = 0; i < kro_track::slot_count; ++i)
            if (track(track_index).layer(i))
                slots.push_back(i);
        return slots;
    }
    // A patch appended to the set, titled, with one track holding the slots.
    kro_patch &add_patch(const char *title, std::initializer_list<int> slots = {0})
    {
        kro_patch *p = new kro_patch;
        p->append_track_element(track_element(slots));
        p->set_title(title);
        set->patches.push_back(kro_wptr<kro_patch>(p));
        // Pushing straight into the list bypasses the set's own bookkeeping; this makes the patch
        // indices match their places again.
        set->renumber();
        return *p;
    }
    std::vector<std::string> titles() const
    {
        std::vector<std::string> out;
        for (const kro_wptr<kro_patch> &p : set->patches)
            out.push_back(p->title().utf8_string());
        return out;
    }

    scripted_set_asker asker;
    std::unique_ptr<kro_set> set;
    std::unique_ptr<kro_editor> editor;
    std::unique_ptr<kro_test::temp_dir> folder;
    std::string previous_dir;
    kro_asker *previous_asker = nullptr;
    kro_set_hooks saved_hooks;
    decltype(clip_show_hooks.layers_gone) saved_layers_gone;
};
