/*
 * Checks that text survives the trip to UTF-16 and back, and that upper-casing leaves digits and
 * signs alone.
 */
#include "replace/conversion.h"

#include <gtest/gtest.h>

namespace {

TEST(Conversions, RoundTripAndUpperCase) {
    // The four-byte sequence becomes a surrogate pair in UTF-16.
    for (const char* text : {"plain", "caf\xC3\xA9", "\xF0\x9F\x98\x80 x", ""})
        EXPECT_EQ(to_narrow(to_wide(text)), text);
    EXPECT_EQ(to_wide("caf\xC3\xA9"), u"caf\u00E9");
    EXPECT_EQ(to_narrow(u"\xD800"), "?"); // a lone surrogate the code page can't hold
    EXPECT_EQ(upper_case(u"s"), u"S");
    EXPECT_EQ(upper_case(u"u"), u"U");
    EXPECT_EQ(upper_case(u"1/x"), u"1/X");
    EXPECT_EQ(upper_case(u""), u"");
}

} // namespace
