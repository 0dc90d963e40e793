#pragma once
// The askers of the media tests: one that answers every question with set
// replies and remembers what it was asked, installed for a scope.
#include <string>
#include <vector>

#include "widgets/kro_asker.h"

class scripted_media_asker : public kro_asker {
public:
    // The button every box answers; the text every text entry answers
    // (null: Cancel).
    explicit scripted_media_asker(int button = wxID_CANCEL, const char *text = nullptr) : button(button), text(text) {}
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &message, const wxString &caption, long) override
    {
        messages.push_back(message.utf8_string());
        captions.push_back(caption.utf8_string());
        return button;
    }
    wxSize display_size() override { return wxSize(1920, 1080); }
    bool text_entry(const wxString &message, const wxString &, const wxString &initial, wxString &reply) override
    {
        prompts.push_back(message.utf8_string());
        initials.push_back(initial.utf8_string());
        if (!text)
            return false;
        reply = wxString::FromUTF8(text);
        return true;
    }
    int button;
    const char *text;
    std::vector<std::string> messages, captions, prompts, initials;
};

class asker_scope {
public:
    explicit asker_scope(kro_asker *asker) : previous(set_asker(asker)) {}
    ~asker_scope() { set_asker(previous); }
    asker_scope(const asker_scope &) = delete;
    asker_scope &operator=(const asker_scope &) = delete;

private:
    kro_asker *previous;
};
