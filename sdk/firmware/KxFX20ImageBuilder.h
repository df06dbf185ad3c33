#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class KxFX20BuildResult : int {
    SUCCESS = 0,
    FPGA_FILE_NOT_FOUND = 1,
    FPGA_FILE_READ_ERROR = 2,
    FPGA_FILE_TOO_LARGE = 3,
    FPGA_FILE_INVALID = 4,
    FX20_FILE_NOT_FOUND = 5,
    FX20_FILE_READ_ERROR = 6,
    FX20_FILE_TOO_LARGE = 7,
    FX20_FILE_INVALID = 8,
    FX20_HEX_PARSE_ERROR = 9,
    OUTPUT_WRITE_ERROR = 10,
    IMAGE_FILE_NOT_FOUND = 11,
    IMAGE_FILE_READ_ERROR = 12,
    IMAGE_FILE_INVALID = 13,
    IMAGE_CRC_MISMATCH = 14,
    MEMORY_ALLOCATION_ERROR = 15,
};

// Holds the two firmware pieces of an FX20 bridge (the FPGA bitstream for its SPI flash and the
// controller firmware for its RAM), loads them from separate files or from one combined image,
// and writes combined images. Reports through its validation callback and its last error, never
// through the SDK log. A piece is replaced only by a load that succeeded in full, so the loaded
// data, size and CRC always belong together.
class KxFX20ImageBuilder {
public:
    using ValidationCallback = std::function<void(const std::string&, bool)>;

    static constexpr uint32_t kMaxFpgaSize = 16777216;
    static constexpr uint32_t kMaxFx20Size = 524288;
    static constexpr uint32_t kMinFpgaSize = 16;
    static constexpr uint32_t kMinFx20Size = 512;

    static constexpr uint32_t kImageMagic = 0x46583230;
    static constexpr uint32_t kFpgaSectionMagic = 0x46504741;
    static constexpr uint32_t kFx20SectionMagic = 0x46573230;
    static constexpr uint32_t kImageHeaderSize = 64;
    static constexpr uint32_t kSectionHeaderSize = 32;
    static constexpr uint32_t kSectionAlignment = 4096;
    static constexpr uint32_t kImageCrcSize = 4;
    static constexpr uint16_t kFpgaTransferSize = 2048;
    static constexpr uint16_t kFx20TransferSize = 512;
    static constexpr uint32_t kFx20StartAddress = 0x8000;
    // A combined image holding both pieces at their largest.
    static constexpr uint64_t kMaxImageSize =
        kImageHeaderSize + (kSectionHeaderSize + kMaxFpgaSize + kSectionAlignment - 1) /
                               kSectionAlignment * kSectionAlignment +
        (kSectionHeaderSize + kMaxFx20Size + kSectionAlignment - 1) / kSectionAlignment *
            kSectionAlignment +
        kImageCrcSize;

    KxFX20ImageBuilder();

    void setDeviceFamily(const std::string& family);
    void setValidationCallback(ValidationCallback callback);

    // Hands the message to the validation callback; an error also becomes the last error.
    void log(const std::string& message, bool isError);

    // By the extension after the last "." (any case): .hex/.ihx/.ihex and .bin/.bit/.img.
    static bool isHexFile(const std::string& path);
    static bool isBinFile(const std::string& path);

    // A loaded piece within its size limits.
    bool validateFpgaBitstream() const;
    bool validateFx20Firmware() const;
    // True when every loaded piece is valid, also when nothing is loaded.
    bool validateAll() const;

    uint32_t calculatePaddingSize(uint64_t length) const;

    // 0 read, 1 cannot open, 2 cannot read.
    int loadBinaryFile(const std::string& path, std::vector<uint8_t>& data);

    KxFX20BuildResult loadFpgaBitstream(const std::string& path);
    // Intel HEX when isHexFile accepts the name, raw binary otherwise.
    KxFX20BuildResult loadFx20Firmware(const std::string& path);
    // Intel HEX or raw binary as the caller says, whatever the name.
    KxFX20BuildResult loadFx20Firmware(const std::string& path, bool intelHex);
    // `data` becomes the bytes from the lowest to the highest address written, gaps 0xFF; it is
    // left as it was on failure.
    KxFX20BuildResult parseIntelHex(const std::string& path, std::vector<uint8_t>& data);
    KxFX20BuildResult loadCombinedImage(const std::string& path);
    KxFX20BuildResult buildCombinedImage(const std::string& outputPath);
    KxFX20BuildResult extractFpgaBitstream(const std::string& outputPath);
    KxFX20BuildResult extractFx20Firmware(const std::string& outputPath);

    // A summary on standard output.
    void printBuildInfo() const;

    static std::string buildResultToString(KxFX20BuildResult result);

    // What the download takes from the builder.
    bool isFpgaLoaded() const { return fpga.loaded; }
    bool isFx20Loaded() const { return fx20.loaded; }
    const std::vector<uint8_t>& getFpgaData() const { return fpga.data; }
    const std::vector<uint8_t>& getFx20Data() const { return fx20.data; }
    uint32_t getFpgaSize() const { return fpga.size; }
    uint32_t getFx20Size() const { return fx20.size; }
    uint32_t getFpgaCrc() const { return fpga.crc; }
    uint32_t getFx20Crc() const { return fx20.crc; }
    uint32_t getTotalImageSize() const { return totalImageSize; }
    const std::string& getDeviceFamily() const { return deviceFamily; }
    const std::string& getLastError() const { return lastError; }

private:
    // One firmware piece; replaced as a whole, so its fields always describe the same bytes.
    struct Piece {
        std::vector<uint8_t> data;
        uint32_t size = 0;
        uint32_t crc = 0;
        bool loaded = false;

        void Store(std::vector<uint8_t>&& bytes, uint32_t bytesCrc);
    };

    enum class FileLoad { OK, NOT_FOUND, READ_ERROR, TOO_LARGE };
    FileLoad loadLimitedFile(const std::string& path, std::vector<uint8_t>& data, uint64_t maxSize,
                             uint64_t& size);
    KxFX20BuildResult writeFile(const std::string& path, const std::vector<uint8_t>& data);

    std::string fpgaFilePath;
    std::string fx20FilePath;
    std::string outputPath;
    std::string deviceFamily;
    uint32_t totalImageSize = 0;
    Piece fpga;
    Piece fx20;
    std::string lastError;
    ValidationCallback validationCallback;
};
