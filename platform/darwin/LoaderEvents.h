#pragma once

// The dynamic loader's image-added and image-removed events. Linux's loader has no such
// callbacks: the loaded objects are walked when an observer registers, and again at each
// rescan (the engine rescans when it is enabled and before a live report); tests post events
// of their own. Observers are called on the registering or rescanning thread, never at crash
// time. Process-wide; every member may be called from any thread.

#include <cstdint>

namespace pf::darwin {

// header: the address of the image's ELF header; path: its file (the executable's real path
// for the main program).
using ImageEventCallback = void (*)(std::uint64_t header, const char* path, void* context);

// Adds an observer and calls added at once for every image loaded now.
void addImageObserver(ImageEventCallback added, ImageEventCallback removed, void* context);
// Walks the loaded images again and reports what came and went since the last walk.
void rescanImages();
// Reports an event to every observer without loading anything (tests).
void postImageAdded(std::uint64_t header, const char* path);
void postImageRemoved(std::uint64_t header, const char* path);

}  // namespace pf::darwin
