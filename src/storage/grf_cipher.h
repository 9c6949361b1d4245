// The cipher of version 0x100 to 0x103 GRF archives: a keyless one-round DES
// applied to chosen 8-byte blocks, plus a byte shuffle and a byte
// substitution for some of the others. Entry data is only ever deciphered;
// table names are decoded when a table is read and encoded when it is saved.
//
// Every routine works in place on a caller's buffer and touches whole 8-byte
// blocks only: a trailing part shorter than 8 bytes is never changed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vask::grf_cipher {

enum class Direction { kDecipher, kEncipher };

// The block transform (initial permutation, one keyless round without the
// swap of halves, inverse permutation). Its own inverse.
void TransformBlock(uint8_t* block);

// The byte substitution, an involution.
uint8_t Substitute(uint8_t value);

// The byte shuffle of one block; the encipher direction undoes the decipher.
void ShuffleBlock(uint8_t* block, Direction direction);

// How often blocks after the first 20 are transformed, from the number of
// decimal digits of an entry's aligned size.
unsigned Cycle(unsigned digits);

// The number of decimal digits of `value` (1 for 0 to 9).
unsigned DigitCount(uint64_t value);

// The mixed mode over `length` bytes: the first 20 blocks transformed, then
// every cycle-th block transformed and every seventh of the others shuffled.
void MixedMode(uint8_t* buffer, size_t length, unsigned digits, Direction direction);

// The header-only mode: the first 20 blocks (at most 160 bytes) transformed.
void HeaderOnlyMode(uint8_t* buffer, size_t length);

// Deciphers an entry's data read at its aligned size, as its flags ask
// (bit 1: mixed mode; else bit 2: header-only; else nothing).
void DecipherEntry(uint8_t* buffer, size_t aligned_size, uint8_t flags);

// Exchanges the high and low four bits of every byte.
void SwapNibbles(uint8_t* buffer, size_t length);

// The name field of a version 0x101 to 0x103 table: decoding swaps nibbles,
// then transforms every complete block; encoding does the reverse.
void DecodeName(uint8_t* buffer, size_t length);
void EncodeName(uint8_t* buffer, size_t length);

}  // namespace vask::grf_cipher
