#pragma once
// Every persistent setting of a cel of a playlist page, one field per
// attribute of its "PlaylistItem" element (the field bears the attribute's
// name). A plain value type: the unit of the page's undo snapshots and of its
// cel template.
#include <cstdint>

#include <wx/string.h>

// The action of a cel (the record's Type). Other values are kept and written
// back unchanged and do nothing.
enum class cel_type : int32_t {
    none = 0,
    trigger = 1,
    fade = 2,
    auto_step = 3,
    clear_column = 4,
    io_command = 5,
    load_keystone = 6,
    time_condition = 7,
    date_condition = 8,
    send_dmx = 9,
    send_midi = 10,
};

struct kro_playlistitem_state {
    int32_t Type = 0;
    int32_t StartDelay = 0;       // ms
    int32_t FadeInTime = 0;       // ms
    int32_t FadeOutTime = 0;      // ms
    int32_t RepeatPlayback = 0;   // extra passes, 0..100
    // The DMX and MIDI fields keep their values when a cel is cleared; a new
    // cel starts them at 0.
    int32_t DMXChannel = 0;
    int32_t DMXValue = 0;
    int32_t MIDIDevice = 0;       // the MIDI channel sent on
    int32_t MIDIChannel = 0;      // the controller number
    int32_t MIDIValue = 0;
    uint8_t ClearOnEnd = 0;
    uint8_t ClearAfterFade = 0;
    wxString ClipPlayMode;               // "loop" or "oneshot"
    wxString ClipTriggerMode;            // "default", "auto", "manual", "manual, end clip"
    wxString PreloadTriggerTextOrMedia;  // "media" or "text"
    wxString IOCommand;
    wxString KeystoneFilename;
    int32_t PreloadIndex = 0;            // 1-based preload place, -33 none
    wxString PreloadIndexString;         // number pool of PreloadIndex
    wxString PreloadTitleTextString;
    int32_t CondJumpAmount = 0;
    wxString CondJumpName;
    wxString CondJumpAmountString;       // number pool of CondJumpAmount
    wxString CondSwitchToken;            // translated "Before" or "After"
    wxString CondActionToken;            // kept and written back only
    wxString CondBackforthToken;         // translated "Go back", "Go forward" or "Go to"
    int64_t CondDateToken = -1;          // ms since 1970-01-01 00:00 UTC, -1 invalid
    int64_t CondTimeToken = 0;           // ms since midnight
    int32_t FadeTargetTime = 0;          // ms
    double FadeTargetValue = 0.0;
    wxString comment;                    // the label, saved as "Comment"
};

// The untranslated mode words of the record.
namespace cel_words {
constexpr const char *media = "media";
constexpr const char *text = "text";
constexpr const char *oneshot = "oneshot";
constexpr const char *loop = "loop";
constexpr const char *mode_default = "default";
constexpr const char *mode_auto = "auto";
constexpr const char *mode_manual = "manual";
constexpr const char *mode_manual_end_clip = "manual, end clip";
}  // namespace cel_words
