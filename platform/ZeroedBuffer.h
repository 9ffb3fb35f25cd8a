// A zero-filled byte buffer that is not touched when it is made: the allocator hands out memory
// it knows to be zero (fresh pages for large sizes) without writing it, so only the part that is
// used costs page faults. Owns its memory; movable, not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace Platform {

class CZeroedBuffer {
 public:
  CZeroedBuffer() = default;

  // Frees any buffer held, then holds |nBytes| zero bytes. False when there is no memory.
  bool Allocate(std::size_t nBytes) {
    m_pData.reset(static_cast<std::uint8_t*>(std::calloc(nBytes, 1)));
    m_nSize = m_pData ? nBytes : 0;
    return m_pData != nullptr;
  }
  void Free() {
    m_pData.reset();
    m_nSize = 0;
  }
  std::uint8_t* Data() { return m_pData.get(); }
  std::size_t Size() const { return m_nSize; }

 private:
  struct SFree {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, SFree> m_pData;
  std::size_t m_nSize = 0;
};

}  // namespace Platform
