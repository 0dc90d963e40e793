#pragma once
// What a decoder thread follows: the play position of the widget that plays
// its movie (a clip). The decoder threads call these from their own loop, so
// an implementation answers from state it publishes for them, never from
// fields the GUI thread is writing.
//
// Contract for the media: once the medium's attach_clip(false, ...) for a
// user has returned, no thread calls that user's sync master again.
class kro_syncmaster {
public:
    virtual ~kro_syncmaster() = default;

    // Gain the decoder applies to the sound it decodes.
    virtual double audio_volume() = 0;
    // "audio_skew_default_in_seconds" of "/audiomanager/syncmaster/", read at
    // every call so that every sync master reports the same skew.
    virtual double audio_skew_seconds();
    // Play position in medium milliseconds; restart point in milliseconds,
    // -1 for none (handed out once); the current frame.
    virtual void sync_position(double *position_ms, double *restart_ms, double *frame) = 0;
    // First output channel of the sound.
    virtual int sync_aux() = 0;
};
