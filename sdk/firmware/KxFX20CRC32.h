#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of FX20 combined images: reflected, polynomial 0xEDB88320, preset and final
// complement as usual, but over a table in which two entries differ from the standard one.
// Images in the field were written with that table, so it must be kept exactly; a library
// CRC-32 would reject them whenever their data select one of the two entries.
uint32_t KxFX20CalculateCRC32(const uint8_t* data, std::size_t length);
