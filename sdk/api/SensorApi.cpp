/*
 * Decodes a sensor binary configuration into a pretty-printed JSON file. It reads the fixed head,
 * takes the product name from its leading field, derives the series from that name, builds a
 * register index from that series' groups, and decodes the rest of the stream into a document that
 * is escaped and written out. The other functions forward sensor and intrinsics calls to a
 * KxKestroCamera through WithCameraAs. The two intrinsics writes first take a KxFirmwareClaim,
 * which lives until they return.
 */
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "cameras/KxKestroCamera.h"
#include "cameras/KxSensorConfigFile.h"
#include "core/KxInputFile.h"
#include "core/KxLogger.h"
#include "firmware/KxFirmwareClaim.h"
#include "profiles/JsonByteEscape.h"
#include "profiles/KxDecodeRegister.h"

namespace {

// A fixed-width text field: its bytes up to the first NUL, or all of them.
std::string FieldText(const char* field, std::size_t size) {
    // For example, with size 4 and bytes 'A','B',NUL,NUL the result is "AB"; with no NUL among the
    // 4 bytes, all 4 are kept.
    const void* nul = std::memchr(field, '\0', size);
    return std::string(field, nul ? static_cast<const char*>(nul) - field : size);
}

}  // namespace

int KxDecodeSensorConfig(std::string binPath, std::string jsonPath) {
    // Both paths are checked before any file is opened, so a bad JSON path also costs no read.
    if (PathHoldsNul(binPath, __func__) || PathHoldsNul(jsonPath, __func__)) {
        return -1;
    }
    KxInputFile binary(binPath);
    if (!binary.IsOpen()) {
        KXLOG_ERROR(
            "Fail to read the sensor binary config file. Please ensure the config path is "
            "correct.");
        return -1;
    }
    char head[kx::kSensorConfigHeadSize];
    // After this read the stream sits just past the head when it is handed to the decoder below.
    binary.read(head, kx::kSensorConfigHeadSize);
    // A short file is refused: for example, a 10-byte file logs 10 against the head size and
    // returns -1 before any decoding.
    if (static_cast<std::size_t>(binary.gcount()) != kx::kSensorConfigHeadSize) {
        KXLOG_ERROR(
            "The sensor binary config file '{}' holds {} bytes; its product name and version "
            "fields alone take {}.",
            binPath, binary.gcount(), kx::kSensorConfigHeadSize);
        return -1;
    }
    // Only the first kSensorConfigProductNameSize bytes of the head form the name, cut at its
    // first NUL.
    const std::string productName = FieldText(head, kx::kSensorConfigProductNameSize);

    // The decoder's exceptions are not caught here: the interface has always let them through.
    // With missing registers handled inside the decoder, only exhaustion of memory and
    // file-system errors of the configuration reader remain.
    KxDecodeRegister decoder;
    decoder.SetProductName(productName);
    // The series chosen from the name decides which register groups the index is built from.
    const std::string series = decoder.GetSeriesFromProductName(productName);
    KxDecodeRegister::RegisterIndex index;
    KxDecodeRegister::BuildRegisterIndex(index, KxDecodeRegister::GroupsForSeries(series));
    rapidjson::Document document;
    decoder.DecodeToJson(document, binary, index);

    // The JSON file is only touched once the decode has succeeded, so a wrong input never
    // destroys an earlier result.
    try {
        // Serialization sits inside the try block, so a failure while building the text becomes -1
        // instead of an exception.
        rapidjson::StringBuffer text;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
        document.Accept(writer);
        // trunc replaces any earlier content, but only after the whole text has been built.
        std::ofstream json(jsonPath, std::ios::binary | std::ios::trunc);
        if (!json.is_open()) {
            KXLOG_ERROR(
                "Fail to write the json file. Please ensure the json file path is correct.");
            return -1;
        }
        // Bytes that are not valid UTF-8 are escaped before they reach the file.
        const std::string escaped =
            EscapeNonUtf8Bytes(std::string_view(text.GetString(), text.GetSize()));
        json.write(escaped.data(), static_cast<std::streamsize>(escaped.size()));
        // The stream is closed before fail() is checked, so an error while flushing also counts as
        // a failure.
        json.close();
        if (json.fail()) {
            KXLOG_ERROR("Fail to write json file.");
            return -1;
        }
    } catch (const std::exception&) {
        KXLOG_ERROR("Fail to write json file.");
        return -1;
    }
    return 0;
}

int KxGetSensorUniqueID(std::shared_ptr<KxCamera> camera, std::string& uid) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetSensorUniqueID(uid); });
}

int KxExportSensorConfig(std::shared_ptr<KxCamera> camera, std::string path) {
    // The path is checked before the camera, so a NUL is reported even for a camera of the wrong
    // kind.
    if (PathHoldsNul(path, __func__)) {
        return -1;
    }
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.ExportSensorConfig(path); });
}

int KxGetSensorFormat(std::shared_ptr<KxCamera> camera, int& width, int& height,
                      std::string& format) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.GetCurrentSensorFormat(width, height, format);
    });
}

int KxGetSensorWorkMode(std::shared_ptr<KxCamera> camera, KX_SENSOR_MODE& mode) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetSensorWorkMode(mode); });
}

int KxWriteIntrinsicsFromBinary(std::shared_ptr<KxCamera> camera, std::string path) {
    if (PathHoldsNul(path, __func__)) {
        return -1;
    }
    // The claim is taken before the camera type check and is held until return, so it spans the
    // whole write.
    const KxFirmwareClaim claim(__func__, camera);
    if (!claim) {
        return -1;
    }
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.WriteIntrinsicsFromBinary(path);
    });
}

int KxWriteIntrinsics(std::shared_ptr<KxCamera> camera, KxIntrinsics intrinsics) {
    // A failed claim returns -1 before the intrinsics reach the camera.
    const KxFirmwareClaim claim(__func__, camera);
    if (!claim) {
        return -1;
    }
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.WriteIntrinsics(intrinsics);
    });
}

int KxGetIntrinsics(std::shared_ptr<KxCamera> camera, KxIntrinsics& intrinsics) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetIntrinsics(intrinsics); });
}
