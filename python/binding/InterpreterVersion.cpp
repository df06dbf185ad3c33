/*
 * Returns empty text when the interpreter's version begins with the compiled major.minor and no
 * further digit follows, and otherwise a refusal naming both versions.
 */
#include "InterpreterVersion.h"

std::string InterpreterVersionRefusal(std::string_view compiledFor,
                                      std::string_view interpreterVersion) {
    const bool samePrefix = interpreterVersion.substr(0, compiledFor.size()) == compiledFor;
    // The digit check refuses a longer minor number: for "3.1", "3.11.2" has the prefix but goes
    // on with '1', so it is refused.
    const bool longerNumber = interpreterVersion.size() > compiledFor.size() &&
                              interpreterVersion[compiledFor.size()] >= '0' &&
                              interpreterVersion[compiledFor.size()] <= '9';
    if (samePrefix && !longerNumber) {
        return {};
    }
    std::string refusal = "Python version mismatch: module was compiled for Python ";
    refusal.append(compiledFor);
    refusal.append(", but the interpreter version is incompatible: ");
    refusal.append(interpreterVersion);
    refusal.append(".");
    return refusal;
}
