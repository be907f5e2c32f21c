#pragma once
// Bytes that must not outlive their use: vault keys and decrypted records. They live in
// libsodium's guarded pages (guard pages around them, locked against swapping where the
// system allows, left out of core dumps) and are wiped when released.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillharbor::vault {

// Makes libsodium usable; safe to call any number of times from any thread. False when the
// library cannot start (no random source).
bool secure_memory_ready();

// While a vault is open the process writes no core file, so nothing decrypted reaches a
// crash dump even outside the guarded pages (JSON copies, stack buffers).
void forbid_core_dumps();

class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size);  // zero-filled; throws std::bad_alloc
    SecureBytes(std::span<const std::uint8_t> bytes);
    static SecureBytes copy_of(std::string_view text);
    ~SecureBytes();

    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

    // Keeps the first `size` bytes; the rest is wiped. Never grows.
    void shrink(std::size_t size);
    // Wipes and frees now.
    void reset();

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quillharbor::vault
