#pragma once
// Encrypted passwords kept in the configuration (the proxy password of the account string).
//
// Stored text: "DZPW1:" followed by the standard Base64 of nonce (12 bytes) | ciphertext | tag
// (16 bytes), made with AES-256-GCM under a fresh random nonce; the prefix "DZPW1" is bound to the
// text as associated data, so a changed prefix fails like a changed byte.
//
// Key: 32 random bytes, the whole content of a key file. Its path is the setting "sPasswordKeyFile"
// of section "Base". Only encryption creates it (mode 0600, atomically, so two encrypting processes
// agree on one key); decryption never does, so a missing key file is a clear failure, not a new key.
//
// Stateless; safe on any thread. Failure reasons never contain the password or the key.

#include <string>

class DZPassword {
public:
    static constexpr const char* kStoredPrefix = "DZPW1:";

    // Platform call: the clear text of a stored password into buffer, zero-terminated, with the
    // key file of the configuration. On entry *length is the most bytes buffer takes besides the
    // terminator; on success it becomes the clear length. Returns 1 on success, 0 on failure
    // (buffer then holds an empty text); reason, when given, says why.
    static int decrypt(const std::string& stored, char* buffer, int* length, std::string* reason = nullptr);

    static bool decrypt(const std::string& stored, const std::string& keyFile, std::string& clear,
                        std::string* reason = nullptr);
    // Creates keyFile with a new key when it does not exist.
    static bool encrypt(const std::string& clear, const std::string& keyFile, std::string& stored,
                        std::string* reason = nullptr);

    // The configured key file; empty when the setting is missing.
    static std::string getKeyFilePath();
};
