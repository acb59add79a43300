/*
 * Computes a SHA-256 digest with OpenSSL: data goes in through Update calls, then Finish delivers
 * the digest once.
 */
#include "platform/os/sha256.h"

#include <openssl/evp.h>

namespace larkmoor::os {

struct Sha256::Impl {
  EVP_MD_CTX* context = nullptr;
  ~Impl() {
    if (context) EVP_MD_CTX_free(context);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->context = EVP_MD_CTX_new();
  ok_ = impl_->context && EVP_DigestInit_ex(impl_->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

bool Sha256::Update(const void* data, size_t size) {
  if (!ok_) return false;
  // A failed update clears ok_, so later calls fail too.
  ok_ = EVP_DigestUpdate(impl_->context, data, size) == 1;
  return ok_;
}

bool Sha256::Finish(std::array<uint8_t, 32>& digest) {
  if (!ok_) return false;
  unsigned int length = 0;
  // Cleared before finalising, because the context cannot take more data afterwards.
  ok_ = false;
  return EVP_DigestFinal_ex(impl_->context, digest.data(), &length) == 1 && length == 32;
}

}  // namespace larkmoor::os
