#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cameras/CompareVersions.h"

TEST(CompareVersions, PartByPartAsEightBitNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    const Case cases[] = {
        {"24.07.03.00", "24.07.03.00", 0},
        {"24.7.3.1", "24.07.03.00", 1},
        {"24.07.02.99", "24.07.03.00", -1},
        {"25.01.00.00", "24.07.03.01", 1},
        {"23.12.99.99", "24.07.01.00", -1},
        {"24.07.03.00.99", "24.07.03.00", 0},  // a fifth part is ignored
        {"24.07.03.256", "24.07.03.00", 0},    // kept to 8 bits: 256 is 0
        {"24.07.03.255", "24.07.03.00", 1},
        {"24.07.03.-1", "24.07.03.254", 1},   // -1 is 255
        {"24.07.03.7abc", "24.07.03.07", 0},  // read as std::stoi reads
        {" 24.+07.03.00", "24.07.03.00", 0},
        {"24.07.03.00.", "24.07.03.00", 0},  // a trailing dot adds no part
        // Fewer than four parts on the left: older than anything.
        {"25.01", "24.07.03.00", -1},
        {"25.01.01", "00.00.00.00", -1},
        {"", "24.07.03.00", -1},
        // Fewer on the right: the missing parts count as 0.
        {"24.07.03.00", "24.07", 1},
        {"24.07.00.00", "24.07", 0},
        {"24.06.09.09", "24.07", -1},
        {"24.07.03.00", "", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
    }
}

TEST(CompareVersions, MalformedPartsRaiseTheConversionErrors) {
    for (const auto& [a, b] :
         {std::pair{"24.07..00", "24.07.03.00"}, std::pair{"24.07.03.00", "24.07..00"},
          std::pair{"25.01", "24.x.03.00"}, std::pair{"24.07.03.00.beta", "24.07.03.00"}}) {
        try {
            CompareVersions(a, b);
            ADD_FAILURE() << a << " vs " << b << " did not raise";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "stoi");
        }
    }
    EXPECT_THROW(CompareVersions("24.07.03.99999999999", "24.07.03.00"), std::out_of_range);
}
