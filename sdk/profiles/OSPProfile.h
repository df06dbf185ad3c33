#pragma once

#include <memory>
#include <string>

#include "KestroSDK.h"
#include "profiles/KxSensorProfile.h"

class KxKestroCamera;

// The profile a maker camera keeps in its own storage, and the flag that tells the camera
// whether to use it. The flag is written the same way on every maker camera (through the USB
// bridge's extension unit, or into an MCU register on MIPI cameras); where the stored record
// lives differs by family, so reading it is left to the family's reader.
//
// A reader belongs to the camera it is bound to, which outlives it; every device access goes
// through that camera, and needs it open.
class OSPProfile {
public:
    explicit OSPProfile(KxKestroCamera* camera);
    virtual ~OSPProfile();
    OSPProfile(const OSPProfile&) = delete;
    OSPProfile& operator=(const OSPProfile&) = delete;

    // On success `record` receives a newly read record (releasing what it held); on failure it
    // is left alone. A checksum that does not match is only warned about.
    virtual int GetOSPProfilePrivate(std::unique_ptr<KxSensorProfile>& record) = 0;
    // The stored record as a camera-profile JSON text; `json` is replaced only on success.
    virtual int GetOSPProfileConfig(std::string& json) = 0;
    // The stored flag byte as it is (any value 0 to 255); `flag` is set only on success.
    virtual int GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) = 0;

    int SetOSPProfileFlag(KX_OSP_PROFILE_FLAG flag);
    int SetOSPProfileFlagUVC(KX_OSP_PROFILE_FLAG flag);
    int SetOSPProfileFlagMIPI(KX_OSP_PROFILE_FLAG flag);

protected:
    // Cameras store a profile only from boot-data header version 3 on. Logs the refusal with
    // the calling operation's name and line; a header that cannot be read counts as version 0.
    bool HeaderSupportsProfile(const char* function, int line);
    // Reads the record with the family's reader and writes it as a profile text.
    int BuildOSPProfileConfig(std::string& json, KxSensorProfileSource source);

    KxKestroCamera* camera;

private:
    // Whether the camera's format list offers YUY2, which decides how the stored YUV code is
    // named. Looked at once, on a MIPI camera whose streamer exists.
    void ProbeFormats();

    bool probed = false;
    bool yuy2 = false;
};
