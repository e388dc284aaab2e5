#pragma once

// Cutting text to a number of UTF-8 bytes without splitting a composed character
// sequence. Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

// Returns the longest head whose UTF-8 form has at most maxBytes bytes and that ends between
// composed character sequences; a text that fits is returned unchanged.
std::string substringToWithBytes(std::string_view text, std::size_t maxBytes);
// The mirror image: the longest such tail.
std::string substringFromWithBytes(std::string_view text, std::size_t maxBytes);
