// Throughput of our SHA-256 and HMAC-SHA-256 beside OpenSSL's.
#include "DZRemoteFile/DZRFHash.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vector>

namespace {

std::vector<unsigned char> Input(size_t n)
{
    std::vector<unsigned char> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    return data;
}

void OurSha256(benchmark::State& state)
{
    const auto data = Input(state.range(0));
    unsigned char digest[32];
    for (auto _ : state) {
        sha256_get(digest, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSslSha256(benchmark::State& state)
{
    const auto data = Input(state.range(0));
    unsigned char digest[32];
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Signing strings are short; the key is the size of a derived signing key.
void OurHmacSha256(benchmark::State& state)
{
    const auto data = Input(state.range(0));
    const auto key = Input(32);
    unsigned char mac[32];
    for (auto _ : state) {
        HMAC_SHA256(mac, key.data(), 32, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(mac);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSslHmacSha256(benchmark::State& state)
{
    const auto data = Input(state.range(0));
    const auto key = Input(32);
    unsigned char mac[32];
    for (auto _ : state) {
        HMAC(EVP_sha256(), key.data(), 32, data.data(), data.size(), mac, nullptr);
        benchmark::DoNotOptimize(mac);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(OurSha256)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(OpenSslSha256)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(OurHmacSha256)->Arg(256)->Arg(4096);
BENCHMARK(OpenSslHmacSha256)->Arg(256)->Arg(4096);

BENCHMARK_MAIN();
