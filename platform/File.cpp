// What every platform's file stream shares: the handle's ownership.
#include "platform/File.h"

#include <utility>

namespace Platform {

CFile::~CFile() { Close(); }

CFile::CFile(CFile&& other) noexcept
    : m_hFile(std::exchange(other.m_hFile, kNoFile)), m_nLastError(other.m_nLastError) {}

CFile& CFile::operator=(CFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_hFile = std::exchange(other.m_hFile, kNoFile);
    m_nLastError = other.m_nLastError;
  }
  return *this;
}

}  // namespace Platform
