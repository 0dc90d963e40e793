#pragma once
// The operator of the settings dialogs' tests: answers the modal runs in
// order, one step each. A step acts on the dialog once its loop runs (then
// the dialog ends with the id the step returns), or, marked at_once, before
// it shows (the run then ends with that id without showing: for the small
// prompts a step opens). Runs beyond the steps end with Cancel.
#include <functional>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

namespace kro_dialog_test {

struct modal_step {
    std::function<int(wxDialog &)> act;
    bool at_once = false;
};

class modal_operator : public wxModalDialogHook {
public:
    modal_operator() { Register(); }
    ~modal_operator() override { Unregister(); }

    int Enter(wxDialog *dialog) override
    {
        titles.push_back(dialog->GetTitle());
        const size_t n = titles.size() - 1;
        if (n >= steps.size())
            return wxID_CANCEL;
        if (steps[n].at_once)
            return steps[n].act(*dialog);
        act_later(dialog, n);
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}

    std::vector<modal_step> steps;
    std::vector<wxString> titles;  // of every run, in order

private:
    void act_later(wxDialog *dialog, size_t n)
    {
        wxTheApp->CallAfter([this, dialog, n] {
            if (!dialog->IsModal()) {
                act_later(dialog, n);
                return;
            }
            dialog->EndModal(steps[n].act(*dialog));
        });
    }
};

// The window called name inside the dialog, as the type asked for; null when
// there is none or it is of another type.
template <class T>
T *control(wxWindow &dialog, const wxString &name)
{
    return dynamic_cast<T *>(wxWindow::FindWindowByName(name, &dialog));
}

// A click as the toolkit delivers it.
inline void click(wxWindow &button)
{
    wxCommandEvent event(wxEVT_BUTTON, button.GetId());
    event.SetEventObject(&button);
    button.ProcessWindowEvent(event);
}

// A choice made in a radio box, a choice or a check box, with its event.
template <class T>
void choose(T &box, int index, wxEventType type)
{
    box.SetSelection(index);
    wxCommandEvent event(type, box.GetId());
    event.SetInt(index);
    event.SetEventObject(&box);
    box.ProcessWindowEvent(event);
}

}  // namespace kro_dialog_test
