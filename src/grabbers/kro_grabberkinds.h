#pragma once
// The grabber kinds, one row each: the element type code, the record name
// in keystone files, the add item of the keystone editor, how the grabber
// is made, and what adding one from the editor does besides (a question, a
// place, a dialog). The keystone editor's add command and its file reader
// walk this table; nothing else lists the kinds.
//
// Adding a kind: its file pair (the grabber's class and its row beside it)
// and one line in the table of kro_grabberkinds.cpp.
#include <vector>

#include <wx/string.h>

class kro_keystone2grabber;

struct kro_grabberkind {
    // The element "type" (8 pixel server, 9 DMX, 10 network).
    int type;
    // The grabber's record in keystone files ("Keystone2Grabber_DMX").
    const char *record_name;
    // The editor's add item, translated where it is shown ("DMX Grabber").
    const char *label;
    // A new grabber with the kind's initial settings.
    kro_keystone2grabber *(*make)();
    // What the editor's add command does with a new one before appending it.
    void (*added)(kro_keystone2grabber &grabber);
};

// Every kind, in the order the file reader reads their records.
const std::vector<const kro_grabberkind *> &kro_grabber_kinds();
// The kind of a record name or of a (translated) add item; null for none.
const kro_grabberkind *kro_grabber_kind_of_record(const char *record_name);
const kro_grabberkind *kro_grabber_kind_of_label(const wxString &label);
