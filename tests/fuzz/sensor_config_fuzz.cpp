// Fuzzes the sensor binary configuration file: the interface function on the whole file, and the
// decoder of both register layouts on the records whatever the product name says.
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "KestroSDK.h"
#include "profiles/KxDecodeRegister.h"
#include "FuzzScratch.h"

namespace {

// Paths and register indexes shared by every run, built once by Setup.
struct Workspace {
    std::string folder;
    std::string input;
    std::string output;
    KxDecodeRegister::RegisterIndex qliIndex;
    KxDecodeRegister::RegisterIndex mcuIndex;
};

// One-letter product lists, so that inputs reach both series easily.
const Workspace& Setup() {
    static const Workspace* workspace = [] {
        KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_OFF);
        auto* w = new Workspace;
        w->folder = kxfuzz::ScratchFolder();
        w->input = w->folder + "/sensor.bin";
        w->output = w->folder + "/sensor.json";
        FILE* config = std::fopen((w->folder + "/KxConfig.conf").c_str(), "wb");
        if (config == nullptr) {
            std::abort();
        }
        std::fputs("[QLI]\nproducts = I\n[QLS]\nproducts = S\n", config);
        std::fclose(config);
        ::setenv("KESTROSDK_CONFIG_PATH", w->folder.c_str(), 1);
        KxDecodeRegister::BuildRegisterIndex(w->qliIndex, KxDecodeRegister::GroupsForSeries("QLI"));
        KxDecodeRegister::BuildRegisterIndex(w->mcuIndex, KxDecodeRegister::GroupsForSeries("QLS"));
        return w;
    }();
    return *workspace;
}

void DecodeRecords(const std::string& records, const KxDecodeRegister::RegisterIndex& index) {
    KxDecodeRegister decoder;
    // The first 20 bytes of the records serve as the product name, so the input chooses it; a
    // shorter input supplies its whole text.
    decoder.SetProductName(records.substr(0, 20));
    std::istringstream in(records);
    rapidjson::Document doc;
    decoder.DecodeToJson(doc, in, index);
    rapidjson::StringBuffer text;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
    // Writing the document out walks every value the decoder produced.
    doc.Accept(writer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Workspace& workspace = Setup();
    FILE* file = std::fopen(workspace.input.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    // A non-zero return means the file was refused, and its output is not checked.
    if (KxDecodeSensorConfig(workspace.input, workspace.output) == 0) {
        // Whatever bytes the file held, the result is JSON that strict readers accept.
        std::ifstream json(workspace.output, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(json)),
                               std::istreambuf_iterator<char>());
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
        if (doc.HasParseError()) {
            std::abort();
        }
    }

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Skips a 35-byte head before the records, and an input of 35 bytes or fewer is used whole.
    // The same records go through both register layouts whatever name they carry.
    const std::string records = size > 35 ? bytes.substr(35) : bytes;
    DecodeRecords(records, workspace.qliIndex);
    DecodeRecords(records, workspace.mcuIndex);
    return 0;
}
