/*
 * Maps unit codes 0 to 3 to names and turns a byte count into that unit by shifting right 30, 20,
 * 10 or 0 bits.
 */
#include "core/SizeUnit.h"

namespace zentrav {

std::string UnitName(std::int64_t code) {
    switch (code) {
        case 0:
            return "GByte";
        case 1:
            return "MByte";
        case 2:
            return "KByte";
        case 3:
            return "Byte";
        default:
            return "MByte";
    }
}

std::uint64_t BytesToUnits(std::uint64_t bytes, std::int64_t code) {
    switch (code) {
        case 0:
            // The shift drops the remainder: 1610612736 bytes gives 1, not 1.5.
            return bytes >> 30;
        case 1:
            return bytes >> 20;
        case 2:
            return bytes >> 10;
        default:
            return bytes;
    }
}

}  // namespace zentrav
