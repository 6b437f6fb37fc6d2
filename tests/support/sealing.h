#pragma once
// Seals a plaintext under a chosen key in the store's layout (nonce | ciphertext | tag), for
// fixtures the program itself never writes: legacy files, bad plaintexts.
#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace corvanta::testing {

inline std::string seal(std::string_view key32, std::string_view plain, std::string_view nonce = "0123456789ab") {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(nonce);
    std::string body(plain.size() + 16, '\0');
    int len = 0, tail = 0;
    unsigned char tag[16];
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key32.data()),
                       reinterpret_cast<const unsigned char*>(nonce.data()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(body.data()), &len,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(body.data()) + len, &tail);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    out.append(body.data(), plain.size());
    out.append(reinterpret_cast<const char*>(tag), 16);
    return out;
}

}  // namespace corvanta::testing
