// The yardstick of the vault benchmark: one Argon2id with the vault's parameters and one
// scrypt of work factor 19, straight through libargon2 and libsodium, nothing of the program.
// Prints "argon2_ms scrypt_ms" once per round.
#include <argon2.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
    if (sodium_init() < 0) return 1;
    unsigned char password[24], salt[16], scrypt_salt[44], out[32];
    randombytes_buf(password, sizeof password);
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(scrypt_salt, sizeof scrypt_salt);
    // One untimed pass first: the measured side's process has its working memory mapped
    // already by the time it is timed, so the yardstick gets the same.
    argon2id_hash_raw(2, 19456, 1, password, sizeof password, salt, sizeof salt, out, sizeof out);
    crypto_pwhash_scryptsalsa208sha256_ll(out, sizeof out, scrypt_salt, sizeof scrypt_salt, 1u << 19, 8, 1, out, sizeof out);
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (argon2id_hash_raw(2, 19456, 1, password, sizeof password, salt, sizeof salt, out, sizeof out) != ARGON2_OK) {
            return 1;
        }
        const auto middle = std::chrono::steady_clock::now();
        if (crypto_pwhash_scryptsalsa208sha256_ll(out, sizeof out, scrypt_salt, sizeof scrypt_salt, 1u << 19, 8, 1,
                                                  out, sizeof out) != 0) {
            return 1;
        }
        const auto end = std::chrono::steady_clock::now();
        std::printf("%.3f %.3f\n", std::chrono::duration<double, std::milli>(middle - start).count(),
                    std::chrono::duration<double, std::milli>(end - middle).count());
        std::fflush(stdout);
    }
    return 0;
}
