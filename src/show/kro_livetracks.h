#pragma once
// The live tracks of a show: what the tracks hold at this moment, every
// layer with its clip, whether or not a patch was made of it. The set file
// keeps only the tracks' controls and the patches, so a show saves its
// tracks as a member of their own beside the set and comes back as it was
// left.
//
// The file (XML, no declaration):
//   <KroventisTracks_V2_0>
//     <Track> per track, in the track manager's order, in the snapshot form:
//       per occupied slot the clip's "Clip" element, then the "Layer" element
//     </Track>
//   </KroventisTracks_V2_0>
// Reading gives element i to track i, which drops its layers and takes the
// element's; elements past the last track are ignored, tracks past the last
// element keep theirs.
//
// GUI thread only.
#include "widgets/kro_filesaveable.h"

class kro_livetracks : public kro_filesaveable {
public:
    kro_livetracks();

    bool save_file(const wxFileName &file) override;
    // False (reported) for a file without the root element; the tracks then
    // stay as they were.
    bool load_file(const wxFileName &file) override;

    static constexpr const char *root_name = "KroventisTracks_V2_0";
};
