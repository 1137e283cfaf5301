// The carving scan over crafted cards of 8 and 16 MiB, each a false header
// every 4 KiB followed by bytes that keep its end walk going (or whole files
// whose walk would read one array again and again), beside a card of random
// bytes of the same size (and Zstandard frames that nest, each proven and
// found damaged), and cards of real bombs: bzip2, xz, Zstandard streams and
// 7-Zip LZMA archives of 64 MiB of zeros, one every few KiB, each proven and
// too costly to decode whole. A card that costs more than a small
// multiple of a random one, or whose time grows faster than its size, shows
// a walk whose work is not bounded. Reported per card: the time of one scan
// (its CPU time that of every thread, the checks beside the scan included),
// the items listed and their bytes as a multiple of the card.
//
// LUMBRA_HOSTILE_CARDS_KEEP: a folder where the cards are written and left,
// so `lumbra-cli scan` can be timed on the very same bytes.

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <lzma.h>
#include <sys/resource.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
#include "LumbraCore/Engine/Carving/DecoderMemory.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "Support/ManyScanPhoto.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using lumbra::CarvingHeaderChecks::crc32;
using lumbra::CarvingHeaderChecks::oggCRC;

constexpr std::size_t page = 4096;
constexpr std::size_t MiB = 1 << 20;

Bytes randomCard(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

void put(Bytes& card, std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), card.size() - at)),
              card.begin() + static_cast<std::ptrdiff_t>(at));
}
void putLE(Bytes& card, std::size_t at, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) card[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
}
void putBE(Bytes& card, std::size_t at, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k)
        card[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - k)));
}

// gzip: a stored block after each header runs over the next header to the
// next stored block.
Bytes gzipCard(std::size_t size) {
    Bytes card = randomCard(size, 1);
    for (std::size_t at = 0; at + page <= size; at += page) {
        put(card, at, {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3});
        const std::uint16_t length = page - 5;
        put(card, at + 10, {0x00, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                            static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)});
    }
    return card;
}

// bzip2: "BZh9" and a block magic on every page.
Bytes bzip2Card(std::size_t size) {
    Bytes card = randomCard(size, 2);
    for (std::size_t at = 0; at + page <= size; at += page) put(card, at, {'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59});
    return card;
}

// 7-Zip: a start header with the right CRC whose next header is the rest of
// the card, so its CRC covers all of it.
Bytes sevenZipCard(std::size_t size) {
    Bytes card = randomCard(size, 3);
    for (std::size_t at = 0; at + page <= size; at += page) {
        put(card, at, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4});
        putLE(card, at + 12, 0, 8);
        putLE(card, at + 20, size - at - 32, 8);
        putLE(card, at + 28, 0x12345678, 4);
        putLE(card, at + 8, crc32(card.data() + at + 12, 20), 4);
    }
    return card;
}

// Ogg: a 4 KiB beginning-of-stream page of its own serial on every page.
Bytes oggCard(std::size_t size) {
    Bytes card = randomCard(size, 4);
    for (std::size_t at = 0; at + page <= size; at += page) {
        Bytes header = {'O', 'g', 'g', 'S', 0, 0x02};
        header.resize(27 + 16, 0);
        putLE(header, 14, at / page + 1, 4);  // serial
        header[26] = 16;
        for (int k = 0; k < 15; ++k) header[27 + static_cast<std::size_t>(k)] = 255;
        header[42] = static_cast<std::uint8_t>(page - 43 - 15 * 255);
        put(card, at, header);
        putLE(card, at + 22, 0, 4);
        putLE(card, at + 22, oggCRC(card.data() + at, page), 4);
    }
    return card;
}

// MP3: one chain of 417-byte frames through the card, and an ID3 tag on
// every page whose size leads to the next frame of the chain.
Bytes mp3Card(std::size_t size) {
    Bytes card = randomCard(size, 5);
    std::vector<std::size_t> frames;
    for (std::size_t at = 10; at + 417 <= size; at += 417) {
        put(card, at, {0xFF, 0xFB, 0x90, 0x00});
        frames.push_back(at);
    }
    for (std::size_t at = 0; at + page <= size; at += page) {
        const auto next = std::lower_bound(frames.begin(), frames.end(), at + 10);
        if (next == frames.end()) break;
        const auto previous = next == frames.begin() ? 0 : *(next - 1);
        if (at != 0 && at < previous + 4) continue;  // the tag would overwrite a frame header
        const std::size_t tag = *next - at - 10;
        put(card, at, {'I', 'D', '3', 3, 0, 0, 0, 0, static_cast<std::uint8_t>(tag >> 7),
                       static_cast<std::uint8_t>(tag & 0x7F)});
    }
    return card;
}

// Compound file: a header whose DIFAT chain starts at sector 0, a sector
// of zeros whose last entry leads back to itself.
Bytes compoundCard(std::size_t size) {
    Bytes card = randomCard(size, 6);
    for (std::size_t at = 0; at + page <= size; at += page) {
        Bytes header(1024, 0);
        const Bytes magic = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::copy(magic.begin(), magic.end(), header.begin());
        putLE(header, 24, 0x3E, 2);
        putLE(header, 26, 3, 2);
        putLE(header, 28, 0xFFFE, 2);
        putLE(header, 30, 9, 2);
        putLE(header, 44, (size - at) / 512 - 2, 4);
        putLE(header, 68, 0, 4);
        put(card, at, header);
    }
    return card;
}

// Zstandard: a frame header and a raw block that runs over the next frame's
// header to the next raw block.
Bytes zstdCard(std::size_t size) {
    Bytes card = randomCard(size, 7);
    for (std::size_t at = 0; at + page <= size; at += page) {
        put(card, at, {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x18});
        const std::uint32_t block = static_cast<std::uint32_t>(page - 3) << 3;  // raw, not last
        putLE(card, at + 6, block, 3);
    }
    return card;
}

// Zstandard frames that nest: a frame header with a content checksum on
// every page, its raw blocks running over the next frame's header to one
// last block at the card's end. Every frame's end is proven and its checksum
// fails, so the scan looks inside each and meets the next.
Bytes nestedZstdCard(std::size_t size) {
    Bytes card = randomCard(size, 12);
    for (std::size_t at = 0; at + page <= size; at += page) {
        put(card, at, {0x28, 0xB5, 0x2F, 0xFD, 0x04, 0x18});
        const bool last = at + 2 * page > size;
        const std::uint32_t blockBytes = static_cast<std::uint32_t>(last ? page - 6 - 3 - 4 : page - 3);
        putLE(card, at + 6, blockBytes << 3 | (last ? 1 : 0), 3);
    }
    return card;
}

// Matroska: an EBML header, a Segment as long as the rest of the card and a
// Void element that runs over the next header to the next Void.
Bytes matroskaCard(std::size_t size) {
    Bytes card = randomCard(size, 8);
    const Bytes ebml = {0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42, 0xF2,
                        0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88, 'm', 'a', 't', 'r', 'o', 's', 'k', 'a'};
    for (std::size_t at = 0; at + page <= size; at += page) {
        put(card, at, ebml);
        std::size_t position = at + ebml.size();
        put(card, position, {0x18, 0x53, 0x80, 0x67, 0x01});
        putBE(card, position + 5, size - position - 12, 7);
        position += 12;
        put(card, position, {0xEC, 0x01});
        putBE(card, position + 2, page - 9, 7);
    }
    return card;
}

// xz: a stream header with its CRC on every page, and no footer anywhere.
Bytes xzCard(std::size_t size) {
    Bytes card = randomCard(size, 9);
    for (std::size_t at = 0; at + page <= size; at += page) {
        put(card, at, {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x04});
        putLE(card, at + 8, crc32(card.data() + at + 6, 2), 4);
    }
    return card;
}

// PDF: a header on every page, and no %%EOF anywhere.
Bytes pdfCard(std::size_t size) {
    Bytes card = randomCard(size, 10);
    for (std::size_t at = 0; at + page <= size; at += page) put(card, at, {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n'});
    return card;
}

// TIFF: files of about 1 MiB back to back, each with 64 directories that
// all name one StripOffsets and one StripByteCounts array of 512 KiB each.
// Every file is whole; a walk that read the arrays again for each directory
// would take 64 times its length.
Bytes sharedArrayTiffCard(std::size_t size) {
    Bytes card = randomCard(size, 12);
    constexpr std::size_t directories = 64, values = 128 * 1024, arraysAt = 2048;
    constexpr std::size_t countsAt = arraysAt + 4 * values, fileBytes = countsAt + 4 * values;
    constexpr std::size_t stride = (fileBytes + page - 1) / page * page;
    for (std::size_t at = 0; at + fileBytes <= size; at += stride) {
        put(card, at, {'I', 'I', 42, 0});
        putLE(card, at + 4, 8, 4);
        for (std::size_t k = 0; k < directories; ++k) {
            const std::size_t directory = at + 8 + 30 * k;
            putLE(card, directory, 2, 2);
            putLE(card, directory + 2, 273, 2);  // StripOffsets, LONG
            putLE(card, directory + 4, 4, 2);
            putLE(card, directory + 6, values, 4);
            putLE(card, directory + 10, arraysAt, 4);
            putLE(card, directory + 14, 279, 2);  // StripByteCounts, LONG
            putLE(card, directory + 16, 4, 2);
            putLE(card, directory + 18, values, 4);
            putLE(card, directory + 22, countsAt, 4);
            putLE(card, directory + 26, k + 1 < directories ? 8 + 30 * (k + 1) : 0, 4);
        }
        for (std::size_t k = 0; k < values; ++k) {
            putLE(card, at + arraysAt + 4 * k, 8, 4);
            putLE(card, at + countsAt + 4 * k, 1, 4);
        }
    }
    return card;
}

// JPEG: one chain of segments through the card, two markers a page, all of
// which a walk checks: an APP0 segment, then a scan header and its scan data
// up to the next page, and no end-of-image marker anywhere. Hidden in each
// APP0 segment, a start of image whose own APP0 leads to a frame header and
// a scan header hidden in the next page's APP0, whose scan data runs into the
// chain. Every start walks the chain until the walk's marker cap, 128 pages
// on, and then searches for an end marker.
Bytes jpegChainCard(std::size_t size) {
    Bytes card = randomCard(size, 13);
    for (auto& byte : card)
        if (byte == 0xFF) byte = 0xFE;
    const Bytes frame = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00};
    const Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    for (std::size_t at = 0; at + page <= size; at += page) {
        put(card, at, {0xFF, 0xE0});
        putBE(card, at + 2, 1022, 2);  // to the scan header at 1024
        put(card, at + 512, {0xFF, 0xD8, 0xFF, 0xE0});
        putBE(card, at + 516, page + 84, 2);  // to the next page's hidden frame header at 600
        put(card, at + 600, frame);
        put(card, at + 600 + frame.size(), scan);
        put(card, at + 1024, scan);
    }
    return card;
}

// Compressed streams of 64 MiB of zeros, a thousandfold and more, made by
// the codecs' own libraries as their tools make them (bzip2 -9, xz -9 with
// its CRC-64 check, zstd -19 with its checksum).
Bytes zerosStream(const std::string& format) {
    const Bytes zeros(64 * MiB, 0);
    Bytes out(1 * MiB);
    if (format == "bzip2") {
        unsigned size = static_cast<unsigned>(out.size());
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                 const_cast<char*>(reinterpret_cast<const char*>(zeros.data())),
                                 static_cast<unsigned>(zeros.size()), 9, 0, 0);
        out.resize(size);
    } else if (format == "xz") {
        std::size_t size = 0;
        lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, zeros.data(), zeros.size(), out.data(), &size,
                                out.size());
        out.resize(size);
    } else {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
        ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
        out.resize(ZSTD_compress2(context, out.data(), out.size(), zeros.data(), zeros.size()));
        ZSTD_freeCCtx(context);
    }
    return out;
}

// Copies of `stream`, each at the first page after the one before, between
// random bytes: every one's end is proven and its check runs out.
Bytes streamCopiesCard(std::size_t size, const Bytes& stream, std::uint32_t seed) {
    Bytes card = randomCard(size, seed);
    const std::size_t stride = (stream.size() + page) / page * page;
    for (std::size_t at = 0; at + stride <= size; at += stride) put(card, at, stream);
    return card;
}

// A 7-Zip number: 0xFF and eight bytes.
void put7zNumber(Bytes& header, std::uint64_t value) {
    header.push_back(0xFF);
    for (int k = 0; k < 8; ++k) header.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// A 7-Zip archive of one LZMA2 folder that unpacks to 64 MiB of zeros, with
// the CRC of what it unpacks to, as 7z -m0=lzma2 writes a file of zeros.
Bytes sevenZipLzmaBomb() {
    const Bytes zeros(64 * MiB, 0);
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 9);
    options.dict_size = 1 << 20;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes packed(1 * MiB);
    std::size_t packedSize = 0;
    lzma_raw_buffer_encode(filters, nullptr, zeros.data(), zeros.size(), packed.data(), &packedSize, packed.size());
    packed.resize(packedSize);
    Bytes header = {0x01, 0x04, 0x06, 0x00, 0x01, 0x09};
    put7zNumber(header, packed.size());
    header.insert(header.end(), {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x21, 0x21, 0x01, 20, 0x0C});
    put7zNumber(header, zeros.size());
    header.insert(header.end(), {0x0A, 0x01});
    const std::uint32_t crc = crc32(zeros.data(), zeros.size());
    for (int k = 0; k < 4; ++k) header.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
    header.insert(header.end(), {0x00, 0x00, 0x00});
    Bytes archive = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
    archive.resize(32, 0);
    putLE(archive, 12, packed.size(), 8);
    putLE(archive, 20, header.size(), 8);
    putLE(archive, 28, crc32(header.data(), header.size()), 4);
    putLE(archive, 8, crc32(archive.data() + 12, 20), 4);
    archive.insert(archive.end(), packed.begin(), packed.end());
    archive.insert(archive.end(), header.begin(), header.end());
    return archive;
}

const std::map<std::string, std::function<Bytes(std::size_t)>>& kinds() {
    static const std::map<std::string, std::function<Bytes(std::size_t)>> all = {
        {"random", [](std::size_t size) { return randomCard(size, 11); }},
        {"gzip", gzipCard},
        {"bzip2", bzip2Card},
        {"7z", sevenZipCard},
        {"ogg", oggCard},
        {"mp3", mp3Card},
        {"compound", compoundCard},
        {"zstd", zstdCard},
        {"nestedzstd", nestedZstdCard},
        {"matroska", matroskaCard},
        {"xz", xzCard},
        {"pdf", pdfCard},
        {"sharedtiff", sharedArrayTiffCard},
        {"jpegchain", jpegChainCard},
        {"bzip2bombs", [](std::size_t size) { return streamCopiesCard(size, zerosStream("bzip2"), 14); }},
        {"xzbombs", [](std::size_t size) { return streamCopiesCard(size, zerosStream("xz"), 15); }},
        {"zstdbombs", [](std::size_t size) { return streamCopiesCard(size, zerosStream("zstd"), 16); }},
        {"7zlzmabombs", [](std::size_t size) { return streamCopiesCard(size, sevenZipLzmaBomb(), 17); }},
    };
    return all;
}

fs::path cardPath(const std::string& kind, std::size_t size) {
    const char* keep = std::getenv("LUMBRA_HOSTILE_CARDS_KEEP");
    const fs::path folder = keep && *keep ? fs::path(keep) : lumbra::benchmarks::scratchFolder();
    const fs::path path = folder / (kind + "-" + std::to_string(size / MiB) + "MiB.img");
    if (!fs::exists(path)) {
        const Bytes bytes = kinds().at(kind)(size);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
}

void BM_HostileCard(benchmark::State& state, const std::string& kind) {
    const auto size = static_cast<std::size_t>(state.range(0)) * MiB;
    const fs::path path = cardPath(kind, size);
    static const std::set<lumbra::RescueFileCategory> every(lumbra::allRescueFileCategories.begin(),
                                                            lumbra::allRescueFileCategories.end());
    std::uint64_t listed = 0;
    std::size_t items = 0;
    for (auto _ : state) {
        const auto found =
            lumbra::FileCarvingEngine().scan(path.string(), std::nullopt, 0, std::nullopt, every, true, 128, false);
        listed = 0;
        for (const auto& item : found) listed += static_cast<std::uint64_t>(item.byteLength);
        items = found.size();
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["listed_x_card"] = static_cast<double>(listed) / static_cast<double>(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

const bool registered = [] {
    for (const auto& [kind, make] : kinds())
        benchmark::RegisterBenchmark(("BM_HostileCard/" + kind).c_str(), BM_HostileCard, kind)
            ->Arg(8)
            ->Arg(16)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->Iterations(1);
    return true;
}();

}  // namespace

// ---- large windows ---------------------------------------------------------
//
// A card of files made by their own tools with large windows, in turn
// `zstd -3 --long=27`, xz with a 192 MiB dictionary and `7z -md=192m`, each of
// 64 MiB of log lines, at 6 and 12 files: each of their decoders needs the window
// its file asks for (the xz ones 193 MiB whatever their size), and several
// checks run at once. Reported: the process's peak resident memory
// ("peakRSS_MiB"; run this benchmark alone, --benchmark_filter=BM_LargeWindowCard,
// since the peak is the process's) and the most the checks' decoders held
// at once ("decoders_MiB"), which stays within DecoderMemory's bound.

namespace {

// The card of `files` files, made once; empty when a tool is missing.
fs::path largeWindowCard(std::size_t files) {
    const fs::path folder = lumbra::benchmarks::scratchFolder();
    const fs::path path = folder / ("largewindow-" + std::to_string(files) + ".img");
    if (fs::exists(path)) return path;
    for (const char* tool : {"zstd", "xz", "7z"})
        if (std::system(("command -v " + std::string(tool) + " > /dev/null").c_str()) != 0) return {};
    const std::string made = (folder / "largewindow-file").string();
    const std::string input = (folder / "largewindow-input.txt").string();
    const fs::path partial = path.string() + ".part";
    std::ofstream card(partial, std::ios::binary);
    for (std::size_t k = 0; k < files; ++k) {
        // 64 MiB of numbered log lines, its own for each file.
        {
            std::ofstream text(input, std::ios::binary);
            std::string lines;
            for (std::uint64_t line = k * 10'000'000; lines.size() < 64 * MiB; ++line)
                lines += "line " + std::to_string(line) + " of the log kept on the card " + std::to_string(line % 977) + "\n";
            text.write(lines.data(), static_cast<std::streamsize>(lines.size()));
        }
        std::string command = "rm -f '" + made + "' && ";
        switch (k % 3) {
        case 0: command += "zstd -q -3 --long=27 -c '" + input + "' > '" + made + "'"; break;
        case 1: command += "xz --lzma2=preset=1,dict=192MiB -T1 -c '" + input + "' > '" + made + "'"; break;
        default:  // 7z names its archive *.7z
            command += "rm -f '" + made + ".7z' && 7z a -bd -bso0 -mx1 -md=192m '" + made + ".7z' '" + input +
                       "' > /dev/null && mv '" + made + ".7z' '" + made + "'";
            break;
        }
        if (std::system(command.c_str()) != 0) return {};
        std::ifstream in(made, std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        file.resize((file.size() + page - 1) / page * page, 0);
        card.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    card.close();
    fs::rename(partial, path);
    return path;
}

void BM_LargeWindowCard(benchmark::State& state) {
    const auto files = static_cast<std::size_t>(state.range(0));
    const fs::path path = largeWindowCard(files);
    if (path.empty()) {
        state.SkipWithError("zstd, xz and 7z make the card");
        return;
    }
    static const std::set<lumbra::RescueFileCategory> every(lumbra::allRescueFileCategories.begin(),
                                                            lumbra::allRescueFileCategories.end());
    std::size_t excellent = 0;
    lumbra::DecoderMemory::resetMostHeld();
    for (auto _ : state) {
        const auto found =
            lumbra::FileCarvingEngine().scan(path.string(), std::nullopt, 0, std::nullopt, every, true, 128, false);
        excellent = 0;
        for (const auto& item : found) excellent += item.integrity == lumbra::RescueIntegrity::excellent ? 1 : 0;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["excellent"] = static_cast<double>(excellent);
    state.counters["peakRSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.counters["decoders_MiB"] = static_cast<double>(lumbra::DecoderMemory::mostHeld()) / static_cast<double>(MiB);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(path)));
}

BENCHMARK(BM_LargeWindowCard)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Progressive photos of many scans: a grey picture of 11584 x 11584 that
// cjpeg writes in 99 scans (two DC scans, a first scan for each AC
// coefficient, 34 refinement scans), half a megabyte whose check visits
// 2 Mi blocks in each scan. A card of copies back to back, each with a
// comment of its own, at 8 and 16 MiB, beside a card of random bytes: the
// CPU time of the whole scan, every thread's, per GiB of card, and the
// photos decoded whole (`excellent`), which the scan's pool bounds.
namespace {

double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The photo, made once in the build tree; empty without cjpeg.
Bytes manyScanPhoto() {
    const fs::path photo = lumbra::testsupport::manyScanPhoto(fs::path(LUMBRA_BINARY_DIR) / "bench-data");
    if (photo.empty()) return {};
    std::ifstream in(photo, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes manyScanJPEGCard(std::size_t size, const Bytes& photo) {
    Bytes card = randomCard(size, 23);
    std::uint32_t number = 0;
    for (std::size_t at = 0; at + photo.size() + 8 <= size; at = (at + photo.size() + 8 + page - 1) / page * page) {
        put(card, at, {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x06, static_cast<std::uint8_t>(number),
                       static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number >> 16), 'M'});
        put(card, at + 10, Bytes(photo.begin() + 2, photo.end()));
        ++number;
    }
    return card;
}

void BM_HostileManyScanJPEGCard(benchmark::State& state, bool photos) {
    const auto size = static_cast<std::size_t>(state.range(0)) * MiB;
    const Bytes photo = photos ? manyScanPhoto() : Bytes{};
    if (photos && photo.empty()) {
        state.SkipWithError("cjpeg makes the photo");
        return;
    }
    const fs::path path =
        lumbra::benchmarks::scratchFolder() / ((photos ? "manyscans-" : "random-") + std::to_string(size / MiB) + ".img");
    if (!fs::exists(path)) {
        const Bytes bytes = photos ? manyScanJPEGCard(size, photo) : randomCard(size, 11);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static const std::set<lumbra::RescueFileCategory> every(lumbra::allRescueFileCategories.begin(),
                                                            lumbra::allRescueFileCategories.end());
    double cpu = 0;
    std::size_t items = 0;
    std::size_t excellent = 0;
    for (auto _ : state) {
        const double before = processCPUSeconds();
        const auto found =
            lumbra::FileCarvingEngine().scan(path.string(), std::nullopt, 0, std::nullopt, every, true, 128, false);
        cpu = processCPUSeconds() - before;
        items = found.size();
        excellent = static_cast<std::size_t>(std::count_if(found.begin(), found.end(), [](const auto& item) {
            return item.integrity == lumbra::RescueIntegrity::excellent;
        }));
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["excellent"] = static_cast<double>(excellent);
    state.counters["cpu_s_per_GiB"] = cpu * static_cast<double>(1u << 30) / static_cast<double>(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

const bool manyScansRegistered = [] {
    for (const bool photos : {true, false})
        benchmark::RegisterBenchmark(photos ? "BM_HostileManyScanJPEGCard/manyscanjpeg"
                                            : "BM_HostileManyScanJPEGCard/random",
                                     BM_HostileManyScanJPEGCard, photos)
            ->Arg(8)
            ->Arg(16)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}();

}  // namespace
