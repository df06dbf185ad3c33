#pragma once

namespace sim {

// Destroys the library's camera manager, so the next interface call that needs one builds it
// from the simulated world as it is then (the library itself keeps it until unload).
void ResetCameraManager();

}  // namespace sim
