#pragma once

#include <functional>

#include "gmsl/GmslTypes.h"

class GmslDevice;

// The forward and reverse link-margin sweeps over one serializer/deserializer pair. Each sweep
// lowers one direction's transmit amplitude step by step until the link loses lock or counts
// errors (or the stop amplitude is reached), reports the margin in millivolts and restores the
// amplitude it started from. Holds no state; any instance serves.
class GMSLAlgo {
public:
    // The serializer's TX amplitude code for an amplitude, and back. With `offsetLowCodes` the
    // codes of 63 and below are shifted by 35.
    int AmplitudeToCode(int amplitudeMv, bool offsetLowCodes);
    int CodeToAmplitude(int code, bool offsetLowCodes);

    // Both sweeps return 0 once the sweep has run (link held, or failed on the way), with
    // `marginMv` written; -1 with `marginMv` untouched when the deserializer or link is not
    // supported, the parameters are unusable, the link is not locked at the start or errors
    // persist before the sweep. `progress`, when set, hears percentages of this one sweep.
    int ForwardMarginAlgo2(const GmslDevice& serializer, const GmslDevice& deserializer,
                           const AlgoParams& params, bool quantizeAmplitude, int& marginMv,
                           std::function<void(int)> progress);
    int ReverseMarginAlgo3(const GmslDevice& serializer, const GmslDevice& deserializer,
                           const AlgoParams& params, int& marginMv,
                           std::function<void(int)> progress);
};
