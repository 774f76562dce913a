#include "platform/DZPassword.h"

#include "platform/DZPlatformInfo.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// Associated data: the stored prefix without its colon.
constexpr char kAad[] = "DZPW1";

void SetReason(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
}

// Holds key bytes and wipes them when it goes.
struct KeyBytes {
    unsigned char data[kKeyBytes];
    KeyBytes() { std::memset(data, 0, sizeof(data)); }
    ~KeyBytes() { OPENSSL_cleanse(data, sizeof(data)); }
};

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

bool WriteAll(int fd, const unsigned char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool ReadKey(const std::string& path, KeyBytes& key, std::string* reason)
{
    if (path.empty()) {
        SetReason(reason, "no key file is configured (setting sPasswordKeyFile of section Base)");
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetReason(reason, "cannot open key file " + path + ": " + std::strerror(errno));
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(kKeyBytes);
    size_t done = 0;
    while (ok && done < kKeyBytes) {
        const ssize_t got = ::read(fd, key.data + done, kKeyBytes - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            ok = false;
        else
            done += static_cast<size_t>(got);
    }
    ::close(fd);
    if (!ok)
        SetReason(reason, "key file " + path + " is not a file of " + std::to_string(kKeyBytes) + " bytes");
    return ok;
}

// Makes the key file when it is missing. The key is written to a private temporary file first and
// linked into place, so a reader never sees half a key and a concurrent creator keeps the first key.
bool EnsureKey(const std::string& path, KeyBytes& key, std::string* reason)
{
    if (path.empty())
        return ReadKey(path, key, reason);
    if (::access(path.c_str(), F_OK) == 0)
        return ReadKey(path, key, reason);

    KeyBytes fresh;
    if (RAND_bytes(fresh.data, static_cast<int>(kKeyBytes)) != 1) {
        SetReason(reason, "no random bytes for a new key");
        return false;
    }
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        SetReason(reason, "cannot create key file " + path + ": " + std::strerror(errno));
        return false;
    }
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, fresh.data, kKeyBytes) && ::fsync(fd) == 0;
    ::close(fd);
    int linkError = 0;
    if (written && ::link(temp.c_str(), path.c_str()) != 0)
        linkError = errno;
    ::unlink(temp.c_str());
    if (!written || (linkError != 0 && linkError != EEXIST)) {
        SetReason(reason, "cannot create key file " + path + ": " +
                              std::strerror(linkError != 0 ? linkError : EIO));
        return false;
    }
    return ReadKey(path, key, reason);
}

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict standard Base64: whole groups, padding only at the end.
bool DecodeBase64(const std::string& text, std::vector<unsigned char>& out)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    size_t padding = 0;
    if (text[text.size() - 1] == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    for (size_t i = 0; i < text.size() - padding; ++i)
        if (!IsBase64Char(text[i]))
            return false;
    out.resize(text.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<size_t>(decoded) < padding)
        return false;
    out.resize(static_cast<size_t>(decoded) - padding);
    return true;
}

}  // namespace

std::string DZPassword::getKeyFilePath()
{
    std::string path;
    if (DZPlatformInfo::getString("Base", "sPasswordKeyFile", &path) == 0)
        return {};
    return path;
}

bool DZPassword::encrypt(const std::string& clear, const std::string& keyFile, std::string& stored,
                         std::string* reason)
{
    KeyBytes key;
    if (!EnsureKey(keyFile, key, reason))
        return false;

    std::vector<unsigned char> blob(kNonceBytes + clear.size() + kTagBytes);
    unsigned char* nonce = blob.data();
    unsigned char* cipherText = nonce + kNonceBytes;
    unsigned char* tag = cipherText + clear.size();
    if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) {
        SetReason(reason, "no random bytes for a nonce");
        return false;
    }

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int outLength = 0;
    int finalLength = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
                    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data, nonce) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), nullptr, &outLength, reinterpret_cast<const unsigned char*>(kAad),
                                      static_cast<int>(std::strlen(kAad))) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), cipherText, &outLength,
                                      reinterpret_cast<const unsigned char*>(clear.data()),
                                      static_cast<int>(clear.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), cipherText + outLength, &finalLength) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
    if (!ok) {
        SetReason(reason, "encryption failed");
        return false;
    }

    std::string encoded(4 * ((blob.size() + 2) / 3) + 1, '\0');
    const int encodedLength = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), blob.data(),
                                              static_cast<int>(blob.size()));
    encoded.resize(static_cast<size_t>(encodedLength));
    stored = kStoredPrefix + encoded;
    return true;
}

bool DZPassword::decrypt(const std::string& stored, const std::string& keyFile, std::string& clear,
                         std::string* reason)
{
    const std::string prefix = kStoredPrefix;
    std::vector<unsigned char> blob;
    if (stored.compare(0, prefix.size(), prefix) != 0 || !DecodeBase64(stored.substr(prefix.size()), blob) ||
        blob.size() < kNonceBytes + kTagBytes) {
        SetReason(reason, "the text is not an encrypted password of this format (\"" + prefix + "\" and Base64)");
        return false;
    }
    KeyBytes key;
    if (!ReadKey(keyFile, key, reason))
        return false;

    const unsigned char* nonce = blob.data();
    const unsigned char* cipherText = nonce + kNonceBytes;
    const size_t cipherLength = blob.size() - kNonceBytes - kTagBytes;
    unsigned char* tag = blob.data() + kNonceBytes + cipherLength;

    std::vector<unsigned char> plain(cipherLength + 1);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int outLength = 0;
    int finalLength = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data, nonce) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), nullptr, &outLength, reinterpret_cast<const unsigned char*>(kAad),
                                      static_cast<int>(std::strlen(kAad))) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), plain.data(), &outLength, cipherText,
                                      static_cast<int>(cipherLength)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), plain.data() + outLength, &finalLength) == 1;
    if (ok)
        clear.assign(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(outLength + finalLength));
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!ok)
        SetReason(reason, "the text does not open with the key of " + keyFile + " (other key, or damaged text)");
    return ok;
}

int DZPassword::decrypt(const std::string& stored, char* buffer, int* length, std::string* reason)
{
    if (buffer == nullptr || length == nullptr || *length < 0) {
        SetReason(reason, "no buffer for the clear text");
        return 0;
    }
    buffer[0] = '\0';
    std::string clear;
    if (!decrypt(stored, getKeyFilePath(), clear, reason))
        return 0;
    int result = 0;
    if (clear.size() > static_cast<size_t>(*length)) {
        SetReason(reason, "the clear text is longer than the buffer");
    } else {
        std::memcpy(buffer, clear.data(), clear.size());
        buffer[clear.size()] = '\0';
        *length = static_cast<int>(clear.size());
        result = 1;
    }
    OPENSSL_cleanse(clear.data(), clear.size());
    return result;
}
