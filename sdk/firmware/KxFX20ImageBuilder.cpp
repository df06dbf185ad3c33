/*
 * Builds and reads FX20 combined images. An image is a fixed header with flags, offsets, lengths,
 * a header CRC, device family and build date. Then come an FPGA section and an FX20 firmware
 * section, each a section header plus data padded to the section alignment, and a closing CRC over
 * everything before it. Pieces load from raw files or Intel HEX into the two Piece members, each
 * with its own CRC-32. buildCombinedImage lays them out and writes the file, and loadCombinedImage
 * verifies one and replaces the pieces it carries. Errors go through log.
 */
#include "firmware/KxFX20ImageBuilder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <utility>

#include "core/KxInputFile.h"
#include "firmware/KxFX20CRC32.h"
#include "firmware/KxFirmwareFile.h"
#include "firmware/KxIntelHexParser.h"

namespace {

// Field offsets of the combined image's header and of a section header.
constexpr uint32_t kMagicOffset = 0;
// Multi-byte fields are little-endian (see Put16 and Put32); the header CRC covers bytes 0 to 27,
// everything before its own field.
constexpr uint32_t kFormatOffset = 4;
constexpr uint32_t kFlagsOffset = 6;
constexpr uint32_t kTotalSizeOffset = 8;
constexpr uint32_t kFpgaOffsetOffset = 12;
constexpr uint32_t kFpgaLengthOffset = 16;
constexpr uint32_t kFx20OffsetOffset = 20;
constexpr uint32_t kFx20LengthOffset = 24;
constexpr uint32_t kHeaderCrcOffset = 28;
constexpr uint32_t kDeviceFamilyOffset = 32;
constexpr uint32_t kBuildDateOffset = 48;
constexpr uint32_t kTextFieldSize = 16;
constexpr uint16_t kFormatValue = 0x0100;
// Flag bits: FPGA alone gives 1, FX20 alone 2, both 3.
constexpr uint16_t kFlagFpga = 0x1;
constexpr uint16_t kFlagFx20 = 0x2;

// Section header offsets are relative to the section's start; the name runs from
// kSectionNameOffset to the end of the section header.
constexpr uint32_t kSectionSizeOffset = 4;
constexpr uint32_t kSectionCrcOffset = 8;
constexpr uint32_t kSectionStartOffset = 12;
constexpr uint32_t kSectionTransferOffset = 16;
// A 16-bit field that buildCombinedImage always writes as 1 and loadCombinedImage does not read
// back.
constexpr uint32_t kSectionOneOffset = 18;
constexpr uint32_t kSectionNameOffset = 20;

void Put16(std::vector<uint8_t>& out, std::size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
    // Low byte first: Put32 of 0x12345678 writes 78 56 34 12.
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint16_t Get16(const std::vector<uint8_t>& in, std::size_t at) {
    // Get16 and Get32 undo Put16 and Put32; they do no bounds checks, so loadCombinedImage checks
    // the length before each read.
    return static_cast<uint16_t>(in[at] | in[at + 1] << 8);
}

uint32_t Get32(const std::vector<uint8_t>& in, std::size_t at) {
    return static_cast<uint32_t>(in[at]) | static_cast<uint32_t>(in[at + 1]) << 8 |
           static_cast<uint32_t>(in[at + 2]) << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}

// Copies at most `maxLength` characters; the rest of the field stays zero.
void PutText(std::vector<uint8_t>& out, std::size_t at, const std::string& text,
             std::size_t maxLength) {
    const std::size_t length = std::min(text.size(), maxLength);
    std::memcpy(out.data() + at, text.data(), length);
}

std::string Hex32(uint32_t value) {
    char text[9];
    // Nine bytes hold eight hex digits and the NUL: 255 gives "000000FF" here, while HexNoPadding
    // gives "FF".
    std::snprintf(text, sizeof(text), "%08X", value);
    return text;
}

std::string HexNoPadding(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof(text), "%X", value);
    return text;
}

std::string LowerExtension(const std::string& path) {
    // The extension keeps its dot and is lowered, so "FW.Hex" gives ".hex"; a path with no dot
    // gives an empty string, which matches no list.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return {};
    }
    std::string extension = path.substr(dot);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

std::string BuildDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Sixteen bytes hold "YYYY-MM-DD" and its NUL; "0000-00-00" is returned when local time or
    // formatting fails.
    char text[kTextFieldSize] = {};
    if (localtime_r(&now, &local) == nullptr ||
        std::strftime(text, sizeof(text), "%Y-%m-%d", &local) == 0) {
        return "0000-00-00";
    }
    return text;
}

// One piece of a combined image, checked against the file it came from.
struct SectionRead {
    std::vector<uint8_t> data;
    uint32_t crc = 0;
};

}  // namespace

// This family is written into built images until setDeviceFamily or loadCombinedImage changes it.
KxFX20ImageBuilder::KxFX20ImageBuilder() : deviceFamily("FX3G2") {}

void KxFX20ImageBuilder::Piece::Store(std::vector<uint8_t>&& bytes, uint32_t bytesCrc) {
    data = std::move(bytes);
    // size is narrowed to 32 bits; loaded marks the piece as present for validation, building and
    // extraction.
    size = static_cast<uint32_t>(data.size());
    crc = bytesCrc;
    loaded = true;
}

void KxFX20ImageBuilder::setDeviceFamily(const std::string& family) {
    deviceFamily = family;
}

void KxFX20ImageBuilder::setValidationCallback(ValidationCallback callback) {
    validationCallback = std::move(callback);
}

void KxFX20ImageBuilder::log(const std::string& message, bool isError) {
    // Every message reaches the callback, if one is set; only errors replace lastError.
    if (validationCallback) {
        validationCallback(message, isError);
    }
    if (isError) {
        lastError = message;
    }
}

bool KxFX20ImageBuilder::isHexFile(const std::string& path) {
    const std::string extension = LowerExtension(path);
    return extension == ".hex" || extension == ".ihx" || extension == ".ihex";
}

bool KxFX20ImageBuilder::isBinFile(const std::string& path) {
    const std::string extension = LowerExtension(path);
    return extension == ".bin" || extension == ".bit" || extension == ".img";
}

// Pieces taken from a combined image are bound by nothing but the image, so the upper limits are
// checked here too: the bridge's flash and RAM hold no more.
bool KxFX20ImageBuilder::validateFpgaBitstream() const {
    return fpga.loaded && fpga.size >= kMinFpgaSize && fpga.size <= kMaxFpgaSize;
}

bool KxFX20ImageBuilder::validateFx20Firmware() const {
    return fx20.loaded && fx20.size >= kMinFx20Size && fx20.size <= kMaxFx20Size;
}

bool KxFX20ImageBuilder::validateAll() const {
    // An absent piece passes, so with nothing loaded the result is true; a loaded piece must lie
    // within its minimum and maximum size.
    return (!fpga.loaded || validateFpgaBitstream()) && (!fx20.loaded || validateFx20Firmware());
}

uint32_t KxFX20ImageBuilder::calculatePaddingSize(uint64_t length) const {
    // Pads up to the next multiple of kSectionAlignment: a length that is already a multiple gets
    // 0, and one byte past a multiple gets kSectionAlignment - 1.
    const uint32_t remainder = static_cast<uint32_t>(length % kSectionAlignment);
    return remainder == 0 ? 0 : kSectionAlignment - remainder;
}

KxFX20ImageBuilder::FileLoad KxFX20ImageBuilder::loadLimitedFile(const std::string& path,
                                                                 std::vector<uint8_t>& data,
                                                                 uint64_t maxSize, uint64_t& size) {
    // TOO_LARGE is not logged here because callers report it with the size; READ_FAILED leaves the
    // switch and is logged below.
    switch (ReadFirmwareFile(path, data, size, maxSize)) {
        case KxFirmwareFileStatus::OK:
            return FileLoad::OK;
        case KxFirmwareFileStatus::TOO_LARGE:
            return FileLoad::TOO_LARGE;
        case KxFirmwareFileStatus::OPEN_FAILED:
            log("Failed to open file: " + path, true);
            return FileLoad::NOT_FOUND;
        case KxFirmwareFileStatus::READ_FAILED:
            break;
    }
    log("Failed to read file: " + path, true);
    return FileLoad::READ_ERROR;
}

int KxFX20ImageBuilder::loadBinaryFile(const std::string& path, std::vector<uint8_t>& data) {
    uint64_t size = 0;
    // The largest uint64_t lets a file of any size through. The results are 0 for read, 1 for not
    // opened and 2 for any other failure.
    switch (loadLimitedFile(path, data, std::numeric_limits<uint64_t>::max(), size)) {
        case FileLoad::OK:
            return 0;
        case FileLoad::NOT_FOUND:
            return 1;
        default:
            return 2;
    }
}

KxFX20BuildResult KxFX20ImageBuilder::loadFpgaBitstream(const std::string& path) {
    // The path is kept for printBuildInfo even when loading fails; the held bitstream changes only
    // on success, since data stays local until Store.
    fpgaFilePath = path;
    std::vector<uint8_t> data;
    uint64_t size = 0;
    // The size is checked before the file is read, so an oversized file never fills memory.
    switch (loadLimitedFile(path, data, kMaxFpgaSize, size)) {
        case FileLoad::OK:
            break;
        case FileLoad::NOT_FOUND:
            return KxFX20BuildResult::FPGA_FILE_NOT_FOUND;
        case FileLoad::READ_ERROR:
            return KxFX20BuildResult::FPGA_FILE_READ_ERROR;
        case FileLoad::TOO_LARGE:
            log("FPGA bitstream too large: " + std::to_string(size) +
                    " bytes (max: " + std::to_string(kMaxFpgaSize) + ")",
                true);
            return KxFX20BuildResult::FPGA_FILE_TOO_LARGE;
    }
    const uint32_t crc = KxFX20CalculateCRC32(data.data(), data.size());
    fpga.Store(std::move(data), crc);
    log("Loaded FPGA bitstream: " + std::to_string(fpga.size) + " bytes, CRC32: 0x" +
            Hex32(fpga.crc),
        false);
    return KxFX20BuildResult::SUCCESS;
}

KxFX20BuildResult KxFX20ImageBuilder::loadFx20Firmware(const std::string& path) {
    // The one-argument overload chooses HEX by extension.
    return loadFx20Firmware(path, isHexFile(path));
}

KxFX20BuildResult KxFX20ImageBuilder::loadFx20Firmware(const std::string& path, bool intelHex) {
    fx20FilePath = path;
    std::vector<uint8_t> data;
    uint64_t size = 0;
    // HEX input goes through the parser, which is given kMaxFx20Size; size is then the length of
    // the laid-out data.
    if (intelHex) {
        const KxFX20BuildResult parsed = parseIntelHex(path, data);
        if (parsed != KxFX20BuildResult::SUCCESS) {
            return parsed;
        }
        size = data.size();
    } else {
        switch (loadLimitedFile(path, data, kMaxFx20Size, size)) {
            case FileLoad::OK:
            // An oversized raw file falls through to the size check below, so raw and HEX input
            // share one too-large message and result.
            case FileLoad::TOO_LARGE:
                break;
            case FileLoad::NOT_FOUND:
                return KxFX20BuildResult::FX20_FILE_NOT_FOUND;
            case FileLoad::READ_ERROR:
                return KxFX20BuildResult::FX20_FILE_READ_ERROR;
        }
    }
    if (size > kMaxFx20Size) {
        log("FX20 firmware too large: " + std::to_string(size) +
                " bytes (max: " + std::to_string(kMaxFx20Size) + ")",
            true);
        return KxFX20BuildResult::FX20_FILE_TOO_LARGE;
    }
    const uint32_t crc = KxFX20CalculateCRC32(data.data(), data.size());
    fx20.Store(std::move(data), crc);
    log("Loaded FX20 firmware: " + std::to_string(fx20.size) + " bytes, CRC32: 0x" +
            Hex32(fx20.crc),
        false);
    return KxFX20BuildResult::SUCCESS;
}

KxFX20BuildResult KxFX20ImageBuilder::parseIntelHex(const std::string& path,
                                                    std::vector<uint8_t>& data) {
    KxInputFile file(path);
    if (!file.IsOpen()) {
        // An unopenable HEX file reports not found, as a raw one does.
        log("Failed to open HEX file: " + path, true);
        return KxFX20BuildResult::FX20_FILE_NOT_FOUND;
    }
    const KxIntelHexParser::Result result = KxIntelHexParser::Parse(file, data, kMaxFx20Size);
    switch (result.status) {
        case KxIntelHexParser::Status::OK:
            log("Parsed HEX file: " + std::to_string(result.byteCount) + " bytes, " +
                    "address range 0x" + HexNoPadding(result.lowestAddress) + " - 0x" +
                    HexNoPadding(result.highestAddress),
                false);
            return KxFX20BuildResult::SUCCESS;
        case KxIntelHexParser::Status::TOO_LARGE:
            // Refused before the image is laid out; loadFx20Firmware would refuse it anyway.
            log("FX20 firmware too large: " + std::to_string(result.span) +
                    " bytes (max: " + std::to_string(kMaxFx20Size) + ")",
                true);
            return KxFX20BuildResult::FX20_FILE_TOO_LARGE;
        case KxIntelHexParser::Status::PARSE_ERROR:
            break;
    }
    // A parse error logs the parser's own message.
    log(result.error, true);
    return KxFX20BuildResult::FX20_HEX_PARSE_ERROR;
}

KxFX20BuildResult KxFX20ImageBuilder::buildCombinedImage(const std::string& path) {
    // With nothing to lay out, outputPath is left as it was.
    if (!fpga.loaded && !fx20.loaded) {
        log("No firmware data to build", true);
        return KxFX20BuildResult::IMAGE_FILE_INVALID;
    }
    outputPath = path;

    // Laid out in 64 bits: pieces taken from a combined image are not bound by the load limits,
    // and a layout that does not fit the 32-bit header fields must not wrap.
    auto span = [this](uint64_t length) { return length + calculatePaddingSize(length); };
    // Section lengths include the section header. An absent piece has length, offset and span 0,
    // so with no bitstream the firmware section starts right after the image header.
    const uint64_t fpgaLength = fpga.loaded ? uint64_t{kSectionHeaderSize} + fpga.size : 0;
    const uint64_t fx20Length = fx20.loaded ? uint64_t{kSectionHeaderSize} + fx20.size : 0;
    const uint64_t fpgaOffset = fpga.loaded ? kImageHeaderSize : 0;
    const uint64_t fx20Offset = fx20.loaded ? kImageHeaderSize + span(fpgaLength) : 0;
    // With image header H, padded FPGA section P1, padded firmware section P2 and closing CRC C,
    // the total is H + P1 + P2 + C and the firmware sits at offset H + P1.
    const uint64_t total = kImageHeaderSize + span(fpgaLength) + span(fx20Length) + kImageCrcSize;
    if (total > std::numeric_limits<uint32_t>::max()) {
        log("Combined image too large: " + std::to_string(total) + " bytes", true);
        return KxFX20BuildResult::IMAGE_FILE_INVALID;
    }
    totalImageSize = static_cast<uint32_t>(total);

    // Filled with 0xFF so the padding after each section stays 0xFF; the header and each section
    // header are zeroed before their fields are written.
    std::vector<uint8_t> image(totalImageSize, 0xFF);
    std::fill_n(image.begin(), kImageHeaderSize, 0);
    Put32(image, kMagicOffset, kImageMagic);
    Put16(image, kFormatOffset, kFormatValue);
    Put16(image, kFlagsOffset, (fpga.loaded ? kFlagFpga : 0) | (fx20.loaded ? kFlagFx20 : 0));
    Put32(image, kTotalSizeOffset, totalImageSize);
    // All four fit: each is below the total.
    Put32(image, kFpgaOffsetOffset, static_cast<uint32_t>(fpgaOffset));
    Put32(image, kFpgaLengthOffset, static_cast<uint32_t>(fpgaLength));
    Put32(image, kFx20OffsetOffset, static_cast<uint32_t>(fx20Offset));
    Put32(image, kFx20LengthOffset, static_cast<uint32_t>(fx20Length));
    // Taken before the text fields are written, so device family and build date are covered only
    // by the closing image CRC.
    Put32(image, kHeaderCrcOffset, KxFX20CalculateCRC32(image.data(), kHeaderCrcOffset));
    // Both text fields stay NUL-terminated.
    PutText(image, kDeviceFamilyOffset, deviceFamily, kTextFieldSize - 1);
    PutText(image, kBuildDateOffset, BuildDate(), kTextFieldSize - 1);

    auto writeSection = [&](uint32_t offset, uint32_t magic, const std::vector<uint8_t>& data,
                            uint32_t crc, uint32_t startAddress, uint16_t transferSize,
                            const char* name) {
        // The section data follow straight after the section header, and the size field holds the
        // data's own length, without header or padding.
        std::fill_n(image.begin() + offset, kSectionHeaderSize, 0);
        Put32(image, offset, magic);
        Put32(image, offset + kSectionSizeOffset, static_cast<uint32_t>(data.size()));
        Put32(image, offset + kSectionCrcOffset, crc);
        Put32(image, offset + kSectionStartOffset, startAddress);
        Put16(image, offset + kSectionTransferOffset, transferSize);
        Put16(image, offset + kSectionOneOffset, 1);
        PutText(image, offset + kSectionNameOffset, name, kSectionHeaderSize - kSectionNameOffset);
        std::copy(data.begin(), data.end(), image.begin() + offset + kSectionHeaderSize);
    };
    if (fpga.loaded) {
        writeSection(static_cast<uint32_t>(fpgaOffset), kFpgaSectionMagic, fpga.data, fpga.crc, 0,
                     kFpgaTransferSize, "FPGA");
    }
    if (fx20.loaded) {
        writeSection(static_cast<uint32_t>(fx20Offset), kFx20SectionMagic, fx20.data, fx20.crc,
                     kFx20StartAddress, kFx20TransferSize, "FX20 FW");
    }
    // Written last, over every byte before it, so any change to the image must come before this
    // line.
    const uint32_t crcOffset = totalImageSize - kImageCrcSize;
    Put32(image, crcOffset, KxFX20CalculateCRC32(image.data(), crcOffset));

    // On failure writeFile has already logged, and nothing is reported as created.
    const KxFX20BuildResult written = writeFile(path, image);
    if (written == KxFX20BuildResult::SUCCESS) {
        log("Created combined image: " + path + " (" + std::to_string(totalImageSize) + " bytes)",
            false);
    }
    return written;
}

KxFX20BuildResult KxFX20ImageBuilder::loadCombinedImage(const std::string& path) {
    std::vector<uint8_t> image;
    uint64_t fileSize = 0;
    switch (loadLimitedFile(path, image, kMaxImageSize, fileSize)) {
        case FileLoad::OK:
            break;
        case FileLoad::TOO_LARGE:
            // Refused before it is read: no valid image is this large.
            log("Image file too large: " + std::to_string(fileSize) +
                    " bytes (max: " + std::to_string(kMaxImageSize) + ")",
                true);
            return KxFX20BuildResult::IMAGE_FILE_INVALID;
        default:
            return KxFX20BuildResult::IMAGE_FILE_NOT_FOUND;
    }
    // The checks run cheapest first: length, magic, header CRC, whole-image CRC, then the
    // sections.
    const uint64_t size = image.size();
    // Too small to hold the header and the closing CRC; passing this check keeps every fixed
    // header read below inside the vector.
    if (size < kImageHeaderSize + kImageCrcSize) {
        log("Image file too small", true);
        return KxFX20BuildResult::IMAGE_FILE_INVALID;
    }
    if (Get32(image, kMagicOffset) != kImageMagic) {
        log("Invalid image magic number", true);
        return KxFX20BuildResult::IMAGE_FILE_INVALID;
    }
    if (KxFX20CalculateCRC32(image.data(), kHeaderCrcOffset) != Get32(image, kHeaderCrcOffset)) {
        log("Header CRC mismatch", true);
        return KxFX20BuildResult::IMAGE_CRC_MISMATCH;
    }
    // The closing CRC is located from the file's length, not from the total-size field, and covers
    // every byte before it.
    const std::size_t crcOffset = image.size() - kImageCrcSize;
    if (KxFX20CalculateCRC32(image.data(), crcOffset) != Get32(image, crcOffset)) {
        log("Image CRC mismatch", true);
        return KxFX20BuildResult::IMAGE_CRC_MISMATCH;
    }

    // Both sections are checked in full before either replaces what the builder holds.
    auto readSection = [&](uint32_t offsetField, const char* label,
                           SectionRead& section) -> KxFX20BuildResult {
        // Widened to 64 bits so offset plus header or data length cannot wrap: an offset of
        // 0xFFFFFFF0 is compared as itself, not as a small number.
        const uint64_t offset = Get32(image, offsetField);
        if (offset + kSectionHeaderSize > size) {
            log(std::string(label) + " section header lies outside the image file", true);
            return KxFX20BuildResult::IMAGE_FILE_INVALID;
        }
        const uint64_t dataSize = Get32(image, offset + kSectionSizeOffset);
        const uint64_t dataOffset = offset + kSectionHeaderSize;
        if (dataOffset + dataSize > size) {
            log(std::string(label) + " section data lie outside the image file", true);
            return KxFX20BuildResult::IMAGE_FILE_INVALID;
        }
        // Each section's CRC is checked against its own header field, a second check after the
        // whole-image CRC.
        section.crc = Get32(image, offset + kSectionCrcOffset);
        section.data.assign(image.begin() + dataOffset, image.begin() + dataOffset + dataSize);
        if (KxFX20CalculateCRC32(section.data.data(), section.data.size()) != section.crc) {
            log(std::string(label) + " data CRC mismatch", true);
            return KxFX20BuildResult::IMAGE_CRC_MISMATCH;
        }
        return KxFX20BuildResult::SUCCESS;
    };
    // Pieces whose flag is clear are neither read nor replaced, so they keep what the builder
    // held; an image with neither flag succeeds and changes only the total size and device family.
    const uint16_t flags = Get16(image, kFlagsOffset);
    SectionRead fpgaRead;
    SectionRead fx20Read;
    if (flags & kFlagFpga) {
        const KxFX20BuildResult result = readSection(kFpgaOffsetOffset, "FPGA", fpgaRead);
        if (result != KxFX20BuildResult::SUCCESS) {
            return result;
        }
    }
    if (flags & kFlagFx20) {
        const KxFX20BuildResult result = readSection(kFx20OffsetOffset, "FX20", fx20Read);
        if (result != KxFX20BuildResult::SUCCESS) {
            return result;
        }
    }
    if (flags & kFlagFpga) {
        fpga.Store(std::move(fpgaRead.data), fpgaRead.crc);
    }
    if (flags & kFlagFx20) {
        fx20.Store(std::move(fx20Read.data), fx20Read.crc);
    }
    // Taken from the header field, whatever the file's real length.
    totalImageSize = Get32(image, kTotalSizeOffset);
    const char* family = reinterpret_cast<const char*>(image.data() + kDeviceFamilyOffset);
    // strnlen bounded to 15 keeps the read inside the field even when its 16 bytes hold no NUL.
    deviceFamily.assign(family, strnlen(family, kTextFieldSize - 1));
    log("Loaded combined image successfully", false);
    return KxFX20BuildResult::SUCCESS;
}

KxFX20BuildResult KxFX20ImageBuilder::writeFile(const std::string& path,
                                                const std::vector<uint8_t>& data) {
    // trunc replaces any existing file at the path.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        log("Failed to create output file: " + path, true);
        return KxFX20BuildResult::OUTPUT_WRITE_ERROR;
    }
    file.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    // Checking after close also catches errors that only show when buffered bytes are flushed.
    file.close();
    if (!file) {
        log("Failed to write output file: " + path, true);
        return KxFX20BuildResult::OUTPUT_WRITE_ERROR;
    }
    return KxFX20BuildResult::SUCCESS;
}

KxFX20BuildResult KxFX20ImageBuilder::extractFpgaBitstream(const std::string& path) {
    // A loaded but empty piece is refused too, so no empty file is written.
    if (!fpga.loaded || fpga.data.empty()) {
        log("No FPGA data to extract", true);
        return KxFX20BuildResult::FPGA_FILE_INVALID;
    }
    const KxFX20BuildResult written = writeFile(path, fpga.data);
    if (written == KxFX20BuildResult::SUCCESS) {
        log("Extracted FPGA bitstream to: " + path, false);
    }
    return written;
}

KxFX20BuildResult KxFX20ImageBuilder::extractFx20Firmware(const std::string& path) {
    if (!fx20.loaded || fx20.data.empty()) {
        log("No FX20 data to extract", true);
        return KxFX20BuildResult::FX20_FILE_INVALID;
    }
    const KxFX20BuildResult written = writeFile(path, fx20.data);
    if (written == KxFX20BuildResult::SUCCESS) {
        log("Extracted FX20 firmware to: " + path, false);
    }
    return written;
}

void KxFX20ImageBuilder::printBuildInfo() const {
    const std::string equals(40, '=');
    const std::string dashes(40, '-');
    // Writes to standard output; pieces that are not loaded are left out.
    std::ostream& out = std::cout;
    out << equals << "\n"
        << "         Build Information              \n"
        << equals << "\n";
    out << "Device Family:     " << deviceFamily << "\n";
    if (fpga.loaded) {
        out << dashes << "\n"
            << "FPGA Bitstream:\n"
            << "  File:            " << fpgaFilePath << "\n"
            << "  Size:            " << fpga.size << " bytes\n"
            << "  CRC32:           0x" << Hex32(fpga.crc) << "\n"
            << "  Transfer Size:   " << kFpgaTransferSize << " bytes\n";
    }
    if (fx20.loaded) {
        out << dashes << "\n"
            << "FX20 Firmware:\n"
            << "  File:            " << fx20FilePath << "\n"
            << "  Size:            " << fx20.size << " bytes\n"
            << "  CRC32:           0x" << Hex32(fx20.crc) << "\n"
            << "  Transfer Size:   " << kFx20TransferSize << " bytes\n"
            << "  Start Address:   0x" << HexNoPadding(kFx20StartAddress) << "\n";
    }
    // Printed only after buildCombinedImage, the one place that sets outputPath.
    if (!outputPath.empty()) {
        out << dashes << "\n"
            << "Output Image:\n"
            << "  Path:            " << outputPath << "\n"
            << "  Total Size:      " << totalImageSize << " bytes\n";
    }
    out << equals << std::endl;
}

std::string KxFX20ImageBuilder::buildResultToString(KxFX20BuildResult result) {
    switch (result) {
        case KxFX20BuildResult::SUCCESS:
            return "Success";
        case KxFX20BuildResult::FPGA_FILE_NOT_FOUND:
            return "FPGA file not found";
        case KxFX20BuildResult::FPGA_FILE_READ_ERROR:
            return "FPGA file read error";
        case KxFX20BuildResult::FPGA_FILE_TOO_LARGE:
            return "FPGA file exceeds maximum size";
        case KxFX20BuildResult::FPGA_FILE_INVALID:
            return "FPGA file format invalid";
        case KxFX20BuildResult::FX20_FILE_NOT_FOUND:
            return "FX20 file not found";
        case KxFX20BuildResult::FX20_FILE_READ_ERROR:
            return "FX20 file read error";
        case KxFX20BuildResult::FX20_FILE_TOO_LARGE:
            return "FX20 file exceeds maximum size";
        case KxFX20BuildResult::FX20_FILE_INVALID:
            return "FX20 file format invalid";
        case KxFX20BuildResult::FX20_HEX_PARSE_ERROR:
            return "FX20 HEX file parse error";
        case KxFX20BuildResult::OUTPUT_WRITE_ERROR:
            return "Output file write error";
        case KxFX20BuildResult::IMAGE_FILE_NOT_FOUND:
            return "Image file not found";
        case KxFX20BuildResult::IMAGE_FILE_READ_ERROR:
            return "Image file read error";
        case KxFX20BuildResult::IMAGE_FILE_INVALID:
            return "Image file format invalid";
        case KxFX20BuildResult::IMAGE_CRC_MISMATCH:
            return "Image CRC mismatch";
        case KxFX20BuildResult::MEMORY_ALLOCATION_ERROR:
            return "Memory allocation error";
    }
    // Reached for values outside the listed enumerators.
    return "Unknown error";
}
