// The two scramble tables of the encoded feature file. Reader and producer share them: a file
// made with other values does not read, so they must never change.
#ifndef OVEL_LOADER_SCRAMBLE_TABLES_H
#define OVEL_LOADER_SCRAMBLE_TABLES_H

#include <cstdint>

namespace ovel::loader {

constexpr int kScramblePeriod = 256;

// Rotation counts, 0 to 7: the reader rotates a byte left by this much, the producer right.
extern const int32_t kRotationTable[kScramblePeriod];
// Byte values widened with their sign; only the low 8 bits take part.
extern const int32_t kXorTable[kScramblePeriod];

// The byte at position index `position` as the reader restores it: rotate left, then XOR.
inline unsigned char UnscrambleByte(unsigned char byte, uint32_t position) {
    const unsigned rotation = static_cast<unsigned>(kRotationTable[position % kScramblePeriod]);
    const unsigned rotated = ((byte << rotation) | (byte >> (8 - rotation))) & 0xffu;
    return static_cast<unsigned char>(rotated ^ (kXorTable[position % kScramblePeriod] & 0xff));
}

// The inverse, as the producer writes it: XOR, then rotate right.
inline unsigned char ScrambleByte(unsigned char byte, uint32_t position) {
    const unsigned rotation = static_cast<unsigned>(kRotationTable[position % kScramblePeriod]);
    const unsigned mixed =
        (byte ^ static_cast<unsigned>(kXorTable[position % kScramblePeriod])) & 0xffu;
    return static_cast<unsigned char>(((mixed >> rotation) | (mixed << (8 - rotation))) & 0xffu);
}

}  // namespace ovel::loader

#endif  // OVEL_LOADER_SCRAMBLE_TABLES_H
