// Cost of cell protection against the cipher it is built on.
//
// A quota table of 10,000 rows and 13 fields is protected and read back cell
// by cell (EncryptStr, DecryptStr), and side by side the same bytes go
// through bare CFB-8 with a keyed Botan Blowfish, once each way, without any
// Base64. Protection may cost at most twice the bare cipher: the key schedule
// must not be repeated per call and the two Base64 layers must stay cheap.
// The last line gives the ratio; the program fails when it is above 2.0.
#include <benchmark/benchmark.h>
#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <botan/hash.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/jcode.h"
#include "core/protection.h"

namespace {

constexpr double kLimit = 2.0;

std::vector<std::string> QuotaCells() {
    const std::string alias = zentrav::Utf8ToEuc("田中 太郎");
    std::vector<std::string> cells;
    cells.reserve(10'000 * 13);
    for (int row = 0; row < 10'000; ++row) {
        const std::string user = "user" + std::to_string(row);
        const std::string flag = row % 7 == 0 ? "1" : "0";
        for (const std::string& cell :
             {user, alias + std::to_string(row), "/home/" + user + "/share", std::to_string(5000 + row % 900),
              std::to_string(4000 + row % 700), std::to_string(row * 37 % 5000), std::string("1"),
              user + "@example.co.jp", flag, std::string("0"), flag, std::string("0"),
              std::to_string(row % 10)}) {
            cells.push_back(cell);
        }
    }
    return cells;
}

const std::vector<std::string>& Cells() {
    static const std::vector<std::string> cells = QuotaCells();
    return cells;
}

// Bare CFB-8 over a keyed Blowfish: the least any protection of these bytes
// can cost.
class RawCfb8 {
public:
    RawCfb8() {
        auto sha1 = Botan::HashFunction::create_or_throw("SHA-1");
        sha1->update(reinterpret_cast<const std::uint8_t*>(zentrav::DefaultProtectionKey.data()),
                     zentrav::DefaultProtectionKey.size());
        const auto digest = sha1->final();
        m_cipher = Botan::BlockCipher::create_or_throw("Blowfish");
        m_cipher->set_key(digest.data(), digest.size());
        const std::array<std::uint8_t, 8> zero{};
        m_cipher->encrypt(zero.data(), m_iv.data());
    }

    void Run(const std::uint8_t* in, std::uint8_t* out, std::size_t n, bool encrypting) const {
        std::array<std::uint8_t, 8> shift = m_iv;
        std::array<std::uint8_t, 8> keystream{};
        for (std::size_t i = 0; i < n; ++i) {
            m_cipher->encrypt(shift.data(), keystream.data());
            const std::uint8_t input = in[i];
            out[i] = static_cast<std::uint8_t>(input ^ keystream[0]);
            std::memmove(shift.data(), shift.data() + 1, 7);
            shift[7] = encrypting ? out[i] : input;
        }
    }

private:
    std::unique_ptr<Botan::BlockCipher> m_cipher;
    std::array<std::uint8_t, 8> m_iv{};
};

std::size_t ProtectPass() {
    std::size_t total = 0;
    for (const std::string& cell : Cells()) {
        const std::string protectedText = zentrav::EncryptStr(cell, zentrav::DefaultProtectionKey).value();
        const std::string plain = zentrav::DecryptStr(protectedText, zentrav::DefaultProtectionKey).value();
        total += plain.size();
        benchmark::DoNotOptimize(plain.data());
    }
    return total;
}

std::size_t RawPass(const RawCfb8& raw) {
    std::array<std::uint8_t, 256> encrypted{};
    std::array<std::uint8_t, 256> decrypted{};
    std::size_t total = 0;
    for (const std::string& cell : Cells()) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(cell.data());
        raw.Run(bytes, encrypted.data(), cell.size(), true);
        raw.Run(encrypted.data(), decrypted.data(), cell.size(), false);
        total += cell.size();
        benchmark::DoNotOptimize(decrypted.data());
    }
    return total;
}

void BM_ProtectQuotaTable(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) bytes += ProtectPass();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["cells"] = benchmark::Counter(static_cast<double>(Cells().size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProtectQuotaTable)->Unit(benchmark::kMillisecond);

void BM_RawCfb8QuotaTable(benchmark::State& state) {
    const RawCfb8 raw;
    std::size_t bytes = 0;
    for (auto _ : state) bytes += RawPass(raw);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["cells"] = benchmark::Counter(static_cast<double>(Cells().size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawCfb8QuotaTable)->Unit(benchmark::kMillisecond);

// For comparison only: Botan's own CFB(8) mode, restarted for every cell.
void BM_BotanCfb8ModeQuotaTable(benchmark::State& state) {
    auto sha1 = Botan::HashFunction::create_or_throw("SHA-1");
    const auto digest = sha1->process(std::string(zentrav::DefaultProtectionKey));
    auto blowfish = Botan::BlockCipher::create_or_throw("Blowfish");
    blowfish->set_key(digest);
    std::vector<std::uint8_t> iv(8);
    blowfish->encrypt(iv);
    auto encryptor = Botan::Cipher_Mode::create_or_throw("Blowfish/CFB(8)", Botan::ENCRYPTION);
    auto decryptor = Botan::Cipher_Mode::create_or_throw("Blowfish/CFB(8)", Botan::DECRYPTION);
    encryptor->set_key(digest);
    decryptor->set_key(digest);
    Botan::secure_vector<std::uint8_t> buffer;
    for (auto _ : state) {
        for (const std::string& cell : Cells()) {
            buffer.assign(cell.begin(), cell.end());
            encryptor->start(iv);
            encryptor->finish(buffer);
            decryptor->start(iv);
            decryptor->finish(buffer);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
}
BENCHMARK(BM_BotanCfb8ModeQuotaTable)->Unit(benchmark::kMillisecond);

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Alternating rounds timed in this thread's CPU time, best of each, so that
// other work on a busy machine hurts neither side.
double MeasureRatio() {
    const RawCfb8 raw;
    double bestProtect = 1e300;
    double bestRaw = 1e300;
    for (int round = 0; round < 5; ++round) {
        double start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(RawPass(raw));
        bestRaw = std::min(bestRaw, ThreadCpuSeconds() - start);
        start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(ProtectPass());
        bestProtect = std::min(bestProtect, ThreadCpuSeconds() - start);
    }
    std::printf("protect+unprotect %.1f ms, raw CFB-8 %.1f ms (CPU) for %zu cells\n", bestProtect * 1e3,
                bestRaw * 1e3, Cells().size());
    return bestProtect / bestRaw;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double ratio = MeasureRatio();
    std::printf("ProtectionBench ratio protect/raw = %.2f (limit %.2f) %s\n", ratio, kLimit,
                ratio <= kLimit ? "OK" : "TOO SLOW");
    return ratio <= kLimit ? 0 : 1;
}
