#pragma once

// Random strings from the cryptographic random source. Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

// Returns `length` characters, each the alphabet's UTF-16 unit at index r modulo the
// alphabet's UTF-16 length for a fresh random 32-bit r. The alphabet must not be empty.
std::string randomStringWithLength(std::size_t length, std::string_view alphabet);
// The same over the 62 letters and digits "a…zA…XZY0…9".
std::string randomAlphanumericStringWithLength(std::size_t length);
// The same over "0123456789".
std::string randomNumericStringWithLength(std::size_t length);
