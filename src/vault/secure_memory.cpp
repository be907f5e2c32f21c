#include "vault/secure_memory.h"

#include <sodium.h>
#include <sys/resource.h>

#include <cstring>
#include <new>

namespace quillharbor::vault {

bool secure_memory_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void forbid_core_dumps() {
    struct rlimit none{0, 0};
    // Lowering the limit needs no privilege; a failure leaves the guarded pages' own
    // exclusion from dumps in place.
    (void)setrlimit(RLIMIT_CORE, &none);
}

SecureBytes::SecureBytes(std::size_t size) {
    if (!secure_memory_ready()) throw std::bad_alloc();
    if (size == 0) return;
    // sodium_malloc locks the pages and marks them MADV_DONTDUMP.
    data_ = static_cast<std::uint8_t*>(sodium_malloc(size));
    if (data_ == nullptr) throw std::bad_alloc();
    std::memset(data_, 0, size);
    size_ = size;
}

SecureBytes::SecureBytes(std::span<const std::uint8_t> bytes) : SecureBytes(bytes.size()) {
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

SecureBytes SecureBytes::copy_of(std::string_view text) {
    return SecureBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecureBytes::~SecureBytes() { reset(); }

SecureBytes::SecureBytes(SecureBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void SecureBytes::shrink(std::size_t size) {
    if (size >= size_) return;
    sodium_memzero(data_ + size, size_ - size);
    size_ = size;
}

void SecureBytes::reset() {
    // sodium_free wipes the whole allocation, including bytes a shrink cut off.
    if (data_ != nullptr) sodium_free(data_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace quillharbor::vault
