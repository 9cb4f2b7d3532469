// MD5 and Base64 throughput, with OpenSSL's MD5 and Base64 as references.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "dme/engine/mrvn_base64.h"
#include "dme/engine/mrvn_md5.h"

namespace {

// Times hashing, encoding and decoding with the engine's code and with OpenSSL's over equal
// buffers. Each run fills its buffer before the timed loop, so only the codec calls and their
// per-message setup are measured. Byte rates are set after the loop from the iteration count. The
// fixed seed gives both sides of a pair identical data, and both decoders read text made by the
// engine's encoder.
std::vector<uint8_t> input(size_t size)
{
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(7);
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

void sizes(benchmark::internal::Benchmark *bench)
{
    // 64 bytes, 4 KiB and 1 MiB each leave a remainder of 1 when divided by 3, so their Base64
    // text ends in two padding characters.
    bench->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
}

void BM_Md5(benchmark::State &state)
{
    const std::vector<uint8_t> data = input(static_cast<size_t>(state.range(0)));
    uint8_t digest[MRVN_MD5_DIGEST_LEN];
    for (auto _ : state) {
        mrvn_Md5Context context;
        // Finishing a digest ends the message, so every iteration starts from a fresh state and
        // the setup is part of the time.
        md5_init(&context);
        md5_update(&context, data.data(), data.size());
        md5_final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5)->Apply(sizes);

void BM_OpensslMd5(benchmark::State &state)
{
    const std::vector<uint8_t> data = input(static_cast<size_t>(state.range(0)));
    // Fetched once, outside the loop, so the algorithm lookup is not timed. The fetch returns a
    // reference that EVP_MD_free must release.
    EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // Re-initialising lets one context serve every iteration, which leaves its allocation out
        // of the figure.
        EVP_DigestInit_ex(context, md, nullptr);
        EVP_DigestUpdate(context, data.data(), data.size());
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpensslMd5)->Apply(sizes);

void BM_B64Encode(benchmark::State &state)
{
    const std::vector<uint8_t> data = input(static_cast<size_t>(state.range(0)));
    const int32_t length = static_cast<int32_t>(data.size());
    std::string out(static_cast<size_t>(mrvn_GetB64EncodeLen(length)), '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(mrvn_B64Encode(data.data(), length, out.data()));
        // The text in out is not read here; the clobber makes the compiler treat the stores to it
        // as needed.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_B64Encode)->Apply(sizes);

void BM_OpensslB64Encode(benchmark::State &state)
{
    const std::vector<uint8_t> data = input(static_cast<size_t>(state.range(0)));
    // EVP_EncodeBlock writes a terminating NUL after the text: 64 bytes need 4 * 22 = 88
    // characters plus 1.
    std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data.data(), static_cast<int>(data.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpensslB64Encode)->Apply(sizes);

// Decoding is measured over the encoded text's length.
void BM_B64Decode(benchmark::State &state)
{
    const std::vector<uint8_t> data = input(static_cast<size_t>(state.range(0)));
    std::string text(static_cast<size_t>(mrvn_GetB64EncodeLen(static_cast<int32_t>(data.size()))), '\0');
    mrvn_B64Encode(data.data(), static_cast<int32_t>(data.size()), text.data());
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(mrvn_B64Decode(text.data(), static_cast<int32_t>(text.size()), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_B64Decode)->Apply(sizes);

void BM_OpensslB64Decode(benchmark::State &state)
{
    const std::vector<uint8_t> data = input(static_cast<size_t>(state.range(0)));
    std::string text(static_cast<size_t>(mrvn_GetB64EncodeLen(static_cast<int32_t>(data.size()))), '\0');
    mrvn_B64Encode(data.data(), static_cast<int32_t>(data.size()), text.data());
    // EVP_DecodeBlock writes three bytes for every four characters, padding included: 88
    // characters give 66 bytes for 64 of data, within the 67 reserved.
    std::vector<unsigned char> out(data.size() + 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                                 static_cast<int>(text.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_OpensslB64Decode)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
