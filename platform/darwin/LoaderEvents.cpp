/*
 * Tracks the loaded ELF objects and reports to registered observers which objects appeared or
 * disappeared since the last walk. One mutex guards the observer list and the known list. The
 * first observer triggers a walk; rescanImages walks again and diffs the result against the known
 * list. The post functions notify observers directly without touching the known list. Every
 * callback runs while the mutex is held.
 */
#include "platform/darwin/LoaderEvents.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pf::darwin {

namespace {

struct Observer {
    ImageEventCallback added;
    ImageEventCallback removed;
    void* context;
};

struct Image {
    std::uint64_t header;
    std::string path;
    friend bool operator==(const Image&, const Image&) = default;
};

std::mutex loaderMutex;
std::vector<Observer> observers;  // guarded by loaderMutex
std::vector<Image> known;         // guarded by loaderMutex; the last walk's images

std::string executablePath() {
    char buffer[4096];
    // readlink adds no terminator, so the string is built from the returned length; a failure
    // gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::vector<Image> loadedImages() {
    std::vector<Image> images;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            // The ELF header sits at the start of the first loadable segment (file offset 0).
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || ph.p_offset != 0) continue;
                std::string path = info->dlpi_name ? info->dlpi_name : "";
                auto* list = static_cast<std::vector<Image>*>(data);
                // Only the first nameless object reported is taken to be the main program; any
                // later nameless object is skipped.
                if (path.empty() && list->empty()) path = executablePath();
                if (path.empty()) break;
                // The header address is the object's load bias plus the virtual address of the
                // segment that starts at file offset 0.
                list->push_back({info->dlpi_addr + ph.p_vaddr, path});
                break;
            }
            return 0;
        },
        &images);
    return images;
}

}  // namespace

void addImageObserver(ImageEventCallback added, ImageEventCallback removed, void* context) {
    std::lock_guard lock(loaderMutex);
    // Only the first observer walks the objects; later observers receive the known list, which may
    // be stale until the next rescan.
    if (observers.empty()) known = loadedImages();
    observers.push_back({added, removed, context});
    // Callbacks run under the non-recursive mutex, so a callback that calls back into these
    // functions would deadlock.
    for (const Image& image : known) added(image.header, image.path.c_str(), context);
}

void rescanImages() {
    std::lock_guard lock(loaderMutex);
    std::vector<Image> now = loadedImages();
    // Removals are reported before additions. An image is identified by header and path together,
    // so an object reloaded at a new address appears as removed and then added.
    for (const Image& image : known) {
        if (std::find(now.begin(), now.end(), image) != now.end()) continue;
        for (const Observer& o : observers) o.removed(image.header, image.path.c_str(), o.context);
    }
    for (const Image& image : now) {
        if (std::find(known.begin(), known.end(), image) != known.end()) continue;
        for (const Observer& o : observers) o.added(image.header, image.path.c_str(), o.context);
    }
    known = std::move(now);
}

// Posted events leave the known list unchanged, so a later rescan neither repeats them nor
// reverses them.
void postImageAdded(std::uint64_t header, const char* path) {
    std::lock_guard lock(loaderMutex);
    for (const Observer& o : observers) o.added(header, path, o.context);
}

void postImageRemoved(std::uint64_t header, const char* path) {
    std::lock_guard lock(loaderMutex);
    for (const Observer& o : observers) o.removed(header, path, o.context);
}

}  // namespace pf::darwin
