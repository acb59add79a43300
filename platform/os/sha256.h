// Stands in for Windows' CNG SHA-256 (BCryptOpenAlgorithmProvider "SHA256", BCryptCreateHash,
// BCryptHashData, BCryptFinishHash); on Linux: OpenSSL's EVP digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace larkmoor::os {

// One running SHA-256. Any failure of the system's provider makes the hash unusable: `ok` then
// stays false and `Finish` fails.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool ok() const { return ok_; }
  bool Update(const void* data, size_t size);
  // The digest of everything hashed; the object is spent afterwards.
  bool Finish(std::array<uint8_t, 32>& digest);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
};

}  // namespace larkmoor::os
