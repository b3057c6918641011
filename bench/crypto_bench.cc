// Throughput of sealing and opening file chunks, of the Base64 text form, and the cost of one
// password stretch.
#include <benchmark/benchmark.h>

#include "core/crypto/base64.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/crypto/sealed.h"

namespace vandu {
namespace {

// 8,388,608 bytes of plaintext per chunk; the text benchmarks use 1,048,576 raw bytes, which
// Base64 turns into 1,398,104 characters.
constexpr std::size_t kChunkSize = 8 << 20;
constexpr std::size_t kTextSize = 1 << 20;

// Key, chunk and associated data are made before the loop, so random generation stays out of the
// measured time.
void BM_SealChunk(benchmark::State& state) {
  const Key32 key(random_bytes(Key32::kSize));
  const Bytes chunk = random_bytes(kChunkSize);
  const Bytes aad(8, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(aes_gcm_seal(key, chunk, aad));
  }
  // Counts plaintext bytes: 50 iterations report 419,430,400 bytes, which the library divides by
  // the time to give a rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkSize));
}
BENCHMARK(BM_SealChunk)->Unit(benchmark::kMillisecond);

void BM_OpenChunk(benchmark::State& state) {
  const Key32 key(random_bytes(Key32::kSize));
  const Bytes aad(8, 0);
  // Sealed once with the same key and associated data that the loop opens it with; GCM
  // authenticates both, so a difference in either would make the open fail.
  const Bytes blob = aes_gcm_seal(key, random_bytes(kChunkSize), aad);
  for (auto _ : state) {
    auto plain = aes_gcm_open(key, blob, aad);
    if (!plain) {
      state.SkipWithError("open failed");
    }
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkSize));
}
BENCHMARK(BM_OpenChunk)->Unit(benchmark::kMillisecond);

void BM_EncodeBase64(benchmark::State& state) {
  const Bytes bytes = random_bytes(kTextSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode_base64(bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextSize));
}
BENCHMARK(BM_EncodeBase64);

void BM_DecodeBase64(benchmark::State& state) {
  // The text is encoded ahead of the loop, so only decoding is timed.
  const std::string text = encode_base64(random_bytes(kTextSize));
  for (auto _ : state) {
    auto bytes = decode_base64(text);
    if (!bytes) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(bytes);
  }
  // Counts decoded bytes, not characters, so this rate compares directly with the encoding one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextSize));
}
BENCHMARK(BM_DecodeBase64);

// The inputs are fixed so that each iteration repeats the same stretch. No byte count is set,
// since the figure of interest is the time of one call.
void BM_StretchArgon2id(benchmark::State& state) {
  for (auto _ : state) {
    auto key = stretch_password(kKdfArgon2id, "AAECAwQFBgcICQoLDA0ODw==", 0, "correct horse");
    if (!key) {
      state.SkipWithError("stretch failed");
    }
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_StretchArgon2id)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vandu
