// The FX20 image CRC over a bitstream of the largest size, against zlib's table-sliced CRC-32 over
// the same bytes, and Intel HEX parsing of a firmware of the largest size.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/KxFX20CRC32.h"
#include "firmware/KxFX20ImageBuilder.h"

namespace {

// Times the FX20 image CRC and zlib's crc32 over the same pseudo-random bytes of the FPGA
// bitstream's maximum size, and the parsing of an Intel HEX file holding the FX20 firmware's
// maximum size. Pattern supplies repeatable bytes, and Bitstream keeps one shared copy so both CRC
// cases read identical input. HexFile renders bytes as HEX text, which the parse case writes to a
// temporary file once and reads back on every iteration.
std::vector<uint8_t> Pattern(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 12345;
    for (uint8_t& byte : bytes) {
        // A linear congruential step with a fixed seed, so every run and both CRC cases see the
        // same bytes; the top byte is kept because the low bits of such a generator repeat with
        // short periods.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

const std::vector<uint8_t>& Bitstream() {
    static const std::vector<uint8_t> data = Pattern(KxFX20ImageBuilder::kMaxFpgaSize);
    return data;
}

// The usual layout of a firmware HEX file: 16 data bytes per record and an extended linear
// address record at every 64 KiB.
std::string HexFile(const std::vector<uint8_t>& data) {
    std::string text;
    char field[16];
    auto record = [&](uint8_t type, uint16_t address, const uint8_t* bytes, std::size_t count) {
        // The checksum byte makes all bytes of the record sum to zero modulo 256: for the end
        // record (count 0, address 0, type 1) the sum is 1 and the checksum 0xFF, giving
        // ":00000001FF".
        unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) + type;
        std::snprintf(field, sizeof(field), ":%02zX%04X%02X", count, address, type);
        text += field;
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(field, sizeof(field), "%02X", bytes[i]);
            text += field;
            sum += bytes[i];
        }
        std::snprintf(field, sizeof(field), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += field;
    };
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        // At each 64 KiB boundary a type-4 record carries offset bits 16 to 31, high byte first
        // (offset 0x10000 gives 00 01), because the data records hold only the low 16 bits.
        if (offset % 0x10000 == 0) {
            const uint8_t upper[2] = {static_cast<uint8_t>(offset >> 24),
                                      static_cast<uint8_t>(offset >> 16)};
            record(4, 0, upper, 2);
        }
        record(0, static_cast<uint16_t>(offset), data.data() + offset, 16);
    }
    record(1, 0, nullptr, 0);
    return text;
}

void BM_FX20CRC32_16MiB(benchmark::State& state) {
    const std::vector<uint8_t>& data = Bitstream();
    for (auto _ : state) {
        benchmark::DoNotOptimize(KxFX20CalculateCRC32(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_FX20CRC32_16MiB)->Unit(benchmark::kMillisecond);

void BM_ZlibCRC32_16MiB(benchmark::State& state) {
    const std::vector<uint8_t>& data = Bitstream();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ZlibCRC32_16MiB)->Unit(benchmark::kMillisecond);

void BM_ParseIntelHex_512KiB(benchmark::State& state) {
    const std::string text = HexFile(Pattern(KxFX20ImageBuilder::kMaxFx20Size));
    // The process id in the name keeps concurrent runs from sharing one file.
    const std::string path = "/tmp/kx-hex-bench-" + std::to_string(::getpid()) + ".hex";
    // The temporary stream is flushed and closed at the end of this statement, before the first
    // parse reads the file.
    std::ofstream(path, std::ios::binary) << text;
    KxFX20ImageBuilder builder;
    std::vector<uint8_t> data;
    for (auto _ : state) {
        if (builder.parseIntelHex(path, data) != KxFX20BuildResult::SUCCESS) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(data.data());
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["firmware_bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_ParseIntelHex_512KiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
