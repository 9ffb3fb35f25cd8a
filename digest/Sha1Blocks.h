// The SHA-1 compression function in its implementations, for CSha1 and for tests that compare
// them. Each processes nBlocks whole 64-byte blocks at pData into state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TarvexUpload::Sha1Blocks {

using BlocksFn = void (*)(std::uint32_t state[5], const std::uint8_t* pData, std::size_t nBlocks);

void Portable(std::uint32_t state[5], const std::uint8_t* pData, std::size_t nBlocks);

// True when this processor has the SHA extensions and ShaNi may be called.
bool HasShaNi();

// Only where HasShaNi(); absent (null) on other architectures.
extern const BlocksFn ShaNi;

// The fastest implementation this processor runs.
BlocksFn Best();

}  // namespace TarvexUpload::Sha1Blocks
