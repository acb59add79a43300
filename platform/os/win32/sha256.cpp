/*
 * Computes a SHA-256 digest piece by piece through Windows CNG: construct, call Update for each
 * piece, then Finish once. ok_ is set only when the whole constructor succeeds, and the first
 * failure or Finish clears it, after which both methods return false.
 */
#include "platform/os/sha256.h"

// windows.h first: bcrypt.h uses its types.
#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <vector>

namespace larkmoor::os {

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Working memory of the hash handle. It must outlive the handle, which the destructor body
  // destroys before the members go.
  std::vector<UCHAR> object;
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
    if (provider) BCryptCloseAlgorithmProvider(provider, 0);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&impl_->provider, L"SHA256", nullptr, 0))) {
    impl_->provider = nullptr;
    return;
  }
  DWORD object_size = 0;
  ULONG got = 0;
  if (!BCRYPT_SUCCESS(BCryptGetProperty(impl_->provider, BCRYPT_OBJECT_LENGTH,
                                        reinterpret_cast<PUCHAR>(&object_size), sizeof(object_size),
                                        &got, 0))) {
    return;
  }
  impl_->object.resize(object_size);
  if (!BCRYPT_SUCCESS(BCryptCreateHash(impl_->provider, &impl_->hash, impl_->object.data(),
                                       object_size, nullptr, 0, 0))) {
    impl_->hash = nullptr;
    return;
  }
  ok_ = true;
}

Sha256::~Sha256() = default;

bool Sha256::Update(const void* data, size_t size) {
  const auto* p = static_cast<const UCHAR*>(data);
  while (ok_ && size > 0) {
    // BCryptHashData takes a 32-bit length, so long input goes in blocks of at most 1 GiB; 2.5 GiB
    // takes three calls.
    const ULONG block = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    ok_ = BCRYPT_SUCCESS(BCryptHashData(impl_->hash, const_cast<PUCHAR>(p), block, 0));
    p += block;
    size -= block;
  }
  return ok_;
}

bool Sha256::Finish(std::array<uint8_t, 32>& digest) {
  if (!ok_) return false;
  ok_ = false;
  return BCRYPT_SUCCESS(BCryptFinishHash(impl_->hash, digest.data(), 32, 0));
}

}  // namespace larkmoor::os
