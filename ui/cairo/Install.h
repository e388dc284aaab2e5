#pragma once

// Registers ui/cairo with the core: the PNG and JPEG codecs for images and Cairo's font
// metrics for text measurement (DejaVu Sans as the system font). Call once at start-up,
// on the main thread; calling again changes nothing.

namespace ui::cairo {

void install();

}  // namespace ui::cairo
