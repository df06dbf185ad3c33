/*
 * Turns a link into its letter for messages; any value outside A to D falls through to "unknown".
 */
#include "gmsl/GmslTypes.h"

std::string LinkText(LinkId link) {
    switch (link) {
        case LinkId::A:
            return "A";
        case LinkId::B:
            return "B";
        case LinkId::C:
            return "C";
        case LinkId::D:
            return "D";
    }
    return "unknown";
}
