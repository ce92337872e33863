// The two scramble tables of the encoded feature file. Reader and producer share them: a file
// made with other values does not read, so they must never change.
#ifndef OVEL_LOADER_SCRAMBLE_TABLES_H
#define OVEL_LOADER_SCRAMBLE_TABLES_H

#include <cstddef>
#include <cstdint>

namespace ovel::loader {

constexpr int kScramblePeriod = 256;

// Rotation counts, 0 to 7: the reader rotates a byte left by this much, the producer right.
extern const int32_t kRotationTable[kScramblePeriod];
// Byte values widened with their sign; only the low 8 bits take part.
extern const int32_t kXorTable[kScramblePeriod];

// The reader's rule, rotate left by the rotation count and then XOR, as Unscramble() applies it,
// one step per position index: a byte rotated left by r is its product with 2^r with the high
// byte folded back into the low one. Every vector unit
// multiplies 16-bit lanes, while a shift whose count changes from byte to byte has no vector
// form before AVX2, so this is what lets the loop over a buffer compile to vector code.
struct UnscrambleSteps {
    uint16_t multiplier[kScramblePeriod];  // 1 << the rotation count
    uint8_t mask[kScramblePeriod];         // the low 8 bits of the XOR entry
};
extern const UnscrambleSteps kUnscrambleSteps;

// The byte at position index `index` (below kScramblePeriod) as the reader restores it.
inline unsigned char UnscrambleStep(unsigned char byte, size_t index) {
    const unsigned product = byte * unsigned{kUnscrambleSteps.multiplier[index]};
    return static_cast<unsigned char>((product | (product >> 8)) ^ kUnscrambleSteps.mask[index]);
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
