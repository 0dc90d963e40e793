#pragma once
// Ends every modal dialog with the given answer once its modal loop runs,
// noting the folder, file, prompt and wildcard of each file dialog as it is
// shown. The hook may be entered more than once for one dialog (the file
// dialog and its base both announce it); only the first entry counts.
#include <vector>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>

class file_dialog_ender : public wxModalDialogHook {
public:
    explicit file_dialog_ender(int answer) : answer(answer) { Register(); }
    ~file_dialog_ender() override { Unregister(); }
    int Enter(wxDialog *dialog) override
    {
        if (!scheduled) {
            scheduled = true;
            end_later(dialog);
        }
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
    int answer;
    std::vector<wxString> folders, names, messages, wildcards;

private:
    void end_later(wxDialog *dialog)
    {
        wxTheApp->CallAfter([this, dialog] {
            if (!dialog->IsModal()) {
                end_later(dialog);
                return;
            }
            if (auto *file = dynamic_cast<wxFileDialog *>(dialog)) {
                folders.push_back(file->GetDirectory());
                names.push_back(file->GetFilename());
                messages.push_back(file->GetMessage());
                wildcards.push_back(file->GetWildcard());
            }
            scheduled = false;
            dialog->EndModal(answer);
        });
    }
    bool scheduled = false;
};
