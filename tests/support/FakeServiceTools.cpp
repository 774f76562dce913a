#include "support/FakeServiceTools.h"

#include <locale.h>
#include <openssl/pem.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace dzrf_test {

std::string SingleSlashes(const std::string& path)
{
    std::string single;
    for (const char c : path)
        if (c != '/' || !single.ends_with('/'))
            single += c;
    return single;
}

std::string CaseFolded(const std::string& name)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0))
        throw std::runtime_error("no C.UTF-8 locale to fold names with");
    const locale_t callers = uselocale(utf8);
    std::string folded;
    mbstate_t state{};
    for (size_t i = 0; i < name.size();) {
        wchar_t character = 0;
        const size_t length = mbrtowc(&character, name.data() + i, name.size() - i, &state);
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
            folded += name[i++];  // not UTF-8: the byte as it is
            state = mbstate_t{};
            continue;
        }
        const size_t taken = length == 0 ? 1 : length;
        char bytes[MB_LEN_MAX];
        mbstate_t out{};
        const auto upper = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(character), utf8));
        const size_t written = wcrtomb(bytes, upper, &out);
        if (written == static_cast<size_t>(-1))
            folded.append(name, i, taken);
        else
            folded.append(bytes, written);
        i += taken;
    }
    uselocale(callers);
    return folded;
}

bool ServiceNameLess::operator()(const std::string& a, const std::string& b) const
{
    return fold ? CaseFolded(a) < CaseFolded(b) : a < b;
}

void RunOrThrow(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

std::string Base64Text(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string Base64Bytes(std::string text)
{
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    while (text.size() % 4 != 0)
        text += '=';
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return {};
    size_t padding = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++padding;
    out.resize(static_cast<size_t>(length) - std::min<size_t>(padding, static_cast<size_t>(length)));
    return out;
}

std::string DigestBytes(const EVP_MD* md, const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

bool VerifiesRsaSha256(const std::string& publicKeyFile, const std::string& data, const std::string& signature)
{
    FILE* file = fopen(publicKeyFile.c_str(), "r");
    if (file == nullptr)
        return false;
    EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
    fclose(file);
    if (key == nullptr)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                                     signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

std::string RequestHost(const RecordedRequest& request)
{
    const std::string host = request.header("Host");
    return host.substr(0, host.find(':'));
}

}  // namespace dzrf_test
