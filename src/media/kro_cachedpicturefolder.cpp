/*
 * Turns a run of numbered pictures into one movie-like medium. is_image_sequence decides, from
 * settings, a cache folder, stored answers or a question, whether a picture belongs to such a run.
 * open collects and sorts the files, notes the newest file time per chunk and takes size and
 * transparency from the first picture. load_frame later decodes one file into its frame slot,
 * unless the cache already holds the whole sequence, and upload_frame passes the slot to the
 * pooled base class.
 */
#include "media/kro_cachedpicturefolder.h"

#include <sys/stat.h>

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_loadprogress.h"
#include "core/kro_peeraccess.h"
#include "core/kro_pictureheader.h"
#include "media/kro_cachecheck.h"
#include "media/kro_cachedmediaframe.h"
#include "widgets/kro_asker.h"

// After the toolkit headers, which its Windows type names confuse.
#include <FreeImage.h>

namespace {

// File times are grouped by this many frames, keyed by the group's first frame: frame 127 gives
// 127 / 50 * 50 = 100.
constexpr long chunk_frames = 50;
constexpr int report_interval = 400;

// Progress of one collection, per thread: the GUI thread and a worker may
// collect at the same time.
thread_local long file_counter = 1;
// The share of the progress one directory entry stands for: 800 entries give 0.00125, so the
// report at file 400 shows 0.5.
thread_local double progress_step = 0;
thread_local double progress_total = 0;

// One image decode at a time across all picture folders.
std::mutex decode_lock;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// A name without a slash lies in ".", and a file directly under the root keeps "/" instead of an
// empty folder.
std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string name_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The parts of a numbered name: base name without extension, the extension
// without its dot, and the count of trailing digits of the base.
struct numbered_name {
    std::string folder, base, extension;
    int digits = 0;
};

// "/shots/take_0012.png" splits into folder "/shots", base "take_0012", extension "png" and 4
// digits. A name whose only dot is its first character counts as all base.
numbered_name split_name(const std::string &file)
{
    numbered_name parts;
    parts.folder = folder_of(file);
    const std::string name = name_of(file);
    const size_t dot = name.rfind('.');
    parts.base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    parts.extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    int d = 0;
    for (size_t i = parts.base.size(); i-- > 0 && parts.base[i] >= '0' && parts.base[i] <= '9';)
        ++d;
    parts.digits = d;
    return parts;
}

// "?" one character, "*" any run, everything else itself.
bool matches(const char *text, const char *pattern)
{
    // The last star seen and the place in the text where its run currently ends. On a mismatch the
    // star swallows one more character and matching resumes behind it: for "abcd" against "a*d" it
    // takes "b", then "c", and "d" fits.
    const char *star = nullptr, *resume = nullptr;
    while (*text) {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over at the end match an empty run.
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool folder_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Frees the bitmap on every way out.
using bitmap_holder = std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)>;
bitmap_holder no_bitmap() { return bitmap_holder(nullptr, FreeImage_Unload); }

// Loads a picture once its header has passed the checks; null when it has
// no pixels to give.
FIBITMAP *load_checked(const std::string &path)
{
    const FREE_IMAGE_FORMAT fif = FREE_IMAGE_FORMAT(kro_picture_format(path));
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif))
        return nullptr;
    // The header is judged before FreeImage_Load, so a picture with an unacceptable declared size
    // is refused before its pixels are allocated. The size is checked again on the decoded bitmap.
    // The caller owns what is returned.
    if (!kro_picture_header_refusal(path, fif).empty())
        return nullptr;
    FIBITMAP *bitmap = FreeImage_Load(fif, path.c_str(), 0);
    if (bitmap && (!FreeImage_HasPixels(bitmap) ||
                   !kro_picture_size_acceptable(FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap)))) {
        FreeImage_Unload(bitmap);
        return nullptr;
    }
    return bitmap;
}

kro_cached_media *create_picture_folder() { return new kro_cachedpicturefolder(); }

}  // namespace

// is_image_sequence is this kind's file test, so finding out a file's kind may scan its folder and
// ask the user.
const kro_mediakind kro_cachedpicturefolder_kind{kro_kind_picturefolder, kro_file_kind::picture, is_image_sequence,
                                                 nullptr, create_picture_folder, nullptr, kro_media_list::movies};

// --- collecting the files of a sequence

wxDirTraverseResult kro_traverser::OnFile(const wxString &path)
{
    const std::string file = path.utf8_string();
    // Only the main thread may touch the progress display; a worker just counts.
    if (file_counter % report_interval == 0 && wxThread::IsMain()) {
        load_progress_item_text(wxGetTranslation("Check File: ") + wxString::FromUTF8(name_of(file)));
        progress_total = double(file_counter) * progress_step;
        load_progress_set_item(progress_total);
    }
    ++file_counter;
    if (matches(lower(file).c_str(), pattern.c_str()))
        list->push_back(file);
    return wxDIR_CONTINUE;
}

int collect_sequence_files(const std::string &file, std::vector<std::string> &list)
{
    const numbered_name parts = split_name(file);
    if (parts.base.empty() || parts.digits == 0)
        return 0;
    const std::string folder = parts.folder.back() == '/' ? parts.folder : parts.folder + "/";
    const std::string pattern = lower(folder + parts.base.substr(0, parts.base.size() - size_t(parts.digits)) +
                                      std::string(size_t(parts.digits), '?') + "." + parts.extension);
    wxDir dir(wxString::FromUTF8(parts.folder));
    if (!dir.IsOpened())
        return parts.digits;
    // A first pass only counts the entries, to scale the progress of the second.
    size_t entries = 0;
    {
        wxString entry;
        for (bool more = dir.GetFirst(&entry, wxEmptyString, wxDIR_FILES); more; more = dir.GetNext(&entry))
            ++entries;
    }
    progress_step = entries ? 1.0 / double(entries) : 0.0;
    file_counter = 1;
    progress_total = 0;
    kro_traverser traverser(list, pattern);
    // Without wxDIR_DIRS the traversal stays in this folder and does not enter subfolders.
    dir.Traverse(traverser, wxEmptyString, wxDIR_FILES);
    return parts.digits;
}

void sort_sequence_files(std::vector<std::string> &list, int digits)
{
    // The number is read where the name's digits stand; letter case and
    // a non-digit there do not change a frame's place among the numbers.
    auto number_of = [digits](const std::string &path) {
        const numbered_name parts = split_name(path);
        uint64_t value = 0;
        // The last digits characters of the base are read: with 4 digits "take_0012" gives 12.
        const size_t first = parts.base.size() >= size_t(digits) ? parts.base.size() - size_t(digits) : 0;
        for (size_t i = first; i < parts.base.size(); ++i) {
            const char c = parts.base[i];
            // A name with a letter among the digits, let in by the "?" pattern, sorts behind the
            // numbered ones.
            if (c < '0' || c > '9')
                return UINT64_MAX;
            value = value * 10 + uint64_t(c - '0');
        }
        return value;
    };
    std::vector<std::pair<uint64_t, std::string>> keyed;
    keyed.reserve(list.size());
    // std::move is only a cast here; the string is moved inside emplace_back, after number_of has
    // read it.
    for (std::string &path : list)
        keyed.emplace_back(number_of(path), std::move(path));
    // Pairs compare by number first and by path second, so equal numbers still get a fixed order.
    std::sort(keyed.begin(), keyed.end());
    list.clear();
    for (auto &entry : keyed)
        list.push_back(std::move(entry.second));
}

namespace {

// The section of a folder's stored answer: its name made a key, as it always
// was, unless another folder whose name makes the same key holds it; then
// the key goes with a hash of the exact name (64-bit FNV-1a).
std::string sequence_answer_section(kro_config &cfg, const std::string &folder)
{
    // Sanitizing works on a copy; the exact folder name is still needed for the comparison and the
    // hash.
    std::string key = folder;
    const std::string plain = "/media/mediafilesettings/" + kro_config::sanitize_key(key);
    const std::string owner = cfg.get_string(plain, "filename", "");
    if (owner.empty() || owner == folder)
        return plain;
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : folder) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[24];
    std::snprintf(hex, sizeof hex, "_%016llx", static_cast<unsigned long long>(hash));
    return plain + hex;
}

}  // namespace

// The cheap tests come first and the folder scan only when they leave the matter open. The answer
// is stored per folder, so it holds for other numbered pictures there too.
bool is_image_sequence(const std::string &file)
{
    singleton_ref<kro_config> cfg;
    if (!cfg->get_bool("/media/imagesequences/", "open", true))
        return false;
    // Only pictures make sequences (numbered movies stay movies).
    if (FreeImage_GetFIFFromFilename(file.c_str()) == FIF_UNKNOWN)
        return false;
    // An existing cache folder for this file settles it as a sequence, with no scan and no
    // question.
    if (folder_exists(kro_cached_media::cache_folder_for(file, kro_kind_picturefolder)))
        return true;
    const numbered_name parts = split_name(file);
    if (parts.base.empty() || static_cast<unsigned char>(parts.base[0]) > 127)
        return false;
    std::vector<std::string> list;
    const int digits = collect_sequence_files(file, list);
    // One or two matching files are taken as single pictures.
    if (list.size() < 3)
        return false;
    const std::string section = sequence_answer_section(*cfg, parts.folder);
    // Claims the section for this folder, which is what sequence_answer_section compares on the
    // next call.
    cfg->set_string(section, "filename", parts.folder);
    const std::string stored = cfg->get_string(section, "internal_externalcodec", "unknown");
    if (stored == "read_as_img_sequence")
        return true;
    if (stored == "read_as_pic")
        return false;
    // Nobody to ask: a sequence, and the question stays open.
    if (!wxThread::IsMain() || kro_in_peer_request())
        return true;
    char count[32];
    std::snprintf(count, sizeof count, "%ld", long(list.size()));
    // The digits are shown as X, so the 4-digit example reads "take_XXXX.png".
    const wxString message =
        wxGetTranslation("Image sequence of ") + count + " images found: " +
        wxString::FromUTF8(parts.base.substr(0, parts.base.size() - size_t(digits)) +
                           std::string(size_t(digits), 'X') + "." + parts.extension) +
        "\n" + wxGetTranslation("Do you want to import this as a sequence?");
    int answer;
    {
        question_frames_scope frames;
        answer = current_asker().message_box(message, wxGetTranslation("Image Sequence detected"),
                                             wxYES_NO | wxICON_QUESTION);
    }
    // Whatever is not a yes, closing the box included, is stored as "read_as_pic", and the folder
    // is not asked about again.
    const bool sequence = answer == wxID_YES;
    cfg->set_string(section, "internal_externalcodec", sequence ? "read_as_img_sequence" : "read_as_pic");
    return sequence;
}

// --- the medium

kro_cachedpicturefolder::kro_cachedpicturefolder() { kind_number = kro_kind_picturefolder; }

kro_cachedpicturefolder::~kro_cachedpicturefolder()
{
    files.clear();
    chunk_times.clear();
}

void kro_cachedpicturefolder::close()
{
    files.clear();
    chunk_times.clear();
    kro_pooledmedia::close();
}

// Maps the setting's index to a period: 0 to 5 stand for 25, 30, 50, 60, 75 and 100 frames a
// second (1000 / 40 = 25). Outside that range period_ms stays untouched.
bool kro_cachedpicturefolder::frame_period_of_index(int index, float &period_ms)
{
    static const float periods[6] = {40.0f, 33.333332f, 20.0f, 16.666666f, 13.333333f, 10.0f};
    if (index < 0 || index > 5)
        return false;
    period_ms = periods[index];
    return true;
}

// On failure error_text names the step that failed. The file list and chunk_times are complete
// before check_cache gets this object, so source_time can already answer by then.
bool kro_cachedpicturefolder::open(const std::string &path)
{
    set_source_file(path);
    files.clear();
    chunk_times.clear();
    const int digits = collect_sequence_files(path, files);
    if (files.empty()) {
        error_text = "Fileslist is empty for: " + path;
        return false;
    }
    sort_sequence_files(files, digits);
    const double step = 1.0 / double(files.size());
    const bool on_main = wxThread::IsMain();
    for (size_t i = 0; i < files.size(); ++i) {
        if (i % report_interval == 0 && on_main) {
            load_progress_set_item(double(i) * step);
            load_progress_item_text(wxGetTranslation("Check File Time: ") + wxString::FromUTF8(name_of(files[i])));
        }
        int64_t ms = 0;
        // A file whose time cannot be read is left out; its chunk still gets a time from its other
        // files.
        if (!file_modification_ms(files[i], ms))
            continue;
        const long chunk = long(i) / chunk_frames * chunk_frames;
        // emplace leaves an existing entry alone, so the -1 only starts a new chunk and max then
        // keeps the newest time.
        auto it = chunk_times.emplace(chunk, int64_t(-1)).first;
        it->second = std::max(it->second, ms);
    }

    const FREE_IMAGE_FORMAT fif = FREE_IMAGE_FORMAT(kro_picture_format(files[0]));
    if (fif == FIF_UNKNOWN) {
        error_text = "do not know image format, fif == FIF_UNKNOWN";
        return false;
    }
    bitmap_holder first = no_bitmap();
    first.reset(load_checked(files[0]));
    if (!first) {
        error_text = "cannot open pic";
        return false;
    }
    // The first picture sets the size for the whole sequence; load_frame scales the others to it.
    const int w = int(FreeImage_GetWidth(first.get())), h = int(FreeImage_GetHeight(first.get()));
    const bool transparent = FreeImage_IsTransparent(first.get()) != 0;
    first.reset();

    // 40 ms is provisional: without a complete cache the rate from the settings replaces it below.
    if (!set_format(w, h, unsigned(files.size()), 40.0f, transparent, false)) {
        error_text = "setDimensions failed";
        return false;
    }
    bool proceed = true;
    check_cache(proceed, this);
    if (!proceed) {
        error_text = "User Canceled";
        return false;
    }
    // With a complete cache the frame rate setting is not read, so a wrong value there cannot fail
    // the open.
    if (cache_complete)
        return true;
    singleton_ref<kro_config> cfg;
    float period = 40.0f;
    if (!frame_period_of_index(cfg->get_int("/compression/", "framespersecond", 0), period)) {
        error_text = "Wrong FPS";
        return false;
    }
    frame_period = period;
    return true;
}

bool kro_cachedpicturefolder::load_frame(int index, int)
{
    kro_cachedmediaframe *slot = frame(index);
    if (!slot || files.empty())
        return false;
    // A filled slot is kept as it is, and with a complete cache the source pictures are no longer
    // decoded.
    if (!slot->is_empty() || cache_complete)
        return true;
    // Indexes outside the list are clamped to its first or last file.
    const size_t file = std::min(size_t(std::max(index, 0)), files.size() - 1);
    int w, h;
    get_frame_size(w, h);
    std::unique_lock<std::mutex> guard(decode_lock);
    // Declared after the guard, so on an early return the bitmap is freed before the decode lock
    // is let go.
    bitmap_holder picture = no_bitmap();
    picture.reset(load_checked(files[file]));
    if (!picture)
        return false;  // the frame stays empty
    FIBITMAP *decoded = picture.get();
    const unsigned depth = FreeImage_GetBPP(decoded);
    // Other depths, image types or sizes take the longer way below, through a converted and
    // perhaps rescaled copy.
    if (FreeImage_GetImageType(decoded) == FIT_BITMAP && (depth == 24 || depth == 32) &&
        int(FreeImage_GetWidth(decoded)) == w && int(FreeImage_GetHeight(decoded)) == h) {
        // The common case: converted straight into the slot's own block.
        guard.unlock();
        return slot->fill(w * h * 4, kro_frame_bgra, [&](uint8_t *block) {
            // FALSE keeps the rows bottom-up, the order FreeImage stores them in, so both ways
            // fill the slot alike.
            FreeImage_ConvertToRawBits(block, decoded, w * 4, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                       FI_RGBA_BLUE_MASK, FALSE);
            return true;
        });
    }
    // The new bitmap is made before reset frees the old one. A failed conversion leaves picture
    // null, which the check below catches.
    picture.reset(FreeImage_ConvertTo32Bits(picture.get()));
    if (picture && (int(FreeImage_GetWidth(picture.get())) != w || int(FreeImage_GetHeight(picture.get())) != h))
        picture.reset(FreeImage_Rescale(picture.get(), w, h, FILTER_BILINEAR));
    // The copy below takes the bits as one block, which is right only when rows follow each other
    // without padding.
    if (!picture || !FreeImage_GetBits(picture.get()) || FreeImage_GetPitch(picture.get()) != unsigned(w) * 4)
        return false;
    // Decoding is over, so another folder may decode while the pixels are copied; the lock is
    // taken again to free the bitmap.
    guard.unlock();
    slot->store(FreeImage_GetBits(picture.get()), w * h * 4, kro_frame_bgra);
    guard.lock();
    picture.reset();
    return true;
}

// On entry texture carries the frame number. The slot is filled first, because the base class
// uploads from it.
unsigned kro_cachedpicturefolder::upload_frame(unsigned &texture, kro_media_user *user, int span)
{
    load_frame(int(texture), 0);
    return kro_pooledmedia::upload_frame(texture, user, span);
}

// The newest file time of the chunk holding the frame: index 73 looks up key 50. A chunk without a
// readable time gives 0.
int64_t kro_cachedpicturefolder::source_time(long index)
{
    const auto it = chunk_times.find(index / chunk_frames * chunk_frames);
    return it == chunk_times.end() || it->second < 0 ? 0 : it->second;
}
