/*
 * Pins the POSIX conversion: fixed pairs of bytes and units checked in both directions, then the
 * exact form, the lone surrogates, a broad mix of bytes and the upper-casing.
 */
#include "platform/code_page_posix.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePage, DecodesUtf8AndEscapesEveryOtherByte) {
    // Each byte of a refused sequence is expected as its own escape. The last row gives its length
    // explicitly, as the zero byte would otherwise end the literal.
    const struct {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\x80", u"\xDC80"},                               // lone continuation byte
        {"\xFF", u"\xDCFF"},                               // never valid
        {"\xC0\xAF", u"\xDCC0\xDCAF"},                     // overlong "/"
        {"\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},           // overlong, three bytes
        {"\xF0\x80\x80\xAF", u"\xDCF0\xDC80\xDC80\xDCAF"}, // overlong, four bytes
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},           // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"}, // above U+10FFFF
        {"\xE2\x82x", u"\xDCE2\xDC82x"},                   // cut short
        {"\xC3", u"\xDCC3"},                               // cut short at the end
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(code_page_decode(c.bytes), c.units);
        EXPECT_EQ(code_page_encode(code_page_decode(c.bytes)), c.bytes);
    }
}

TEST(CodePage, AnExactEncodingTurnsBackIntoTheSameUnits) {
    std::string bytes;
    EXPECT_TRUE(code_page_encode_exact(u"caf\u00E9 \xDCFF", bytes));
    EXPECT_EQ(bytes, "caf\xC3\xA9 \xFF");
    EXPECT_TRUE(code_page_encode_exact(u"", bytes));
    EXPECT_EQ(bytes, "");
    // The bytes are filled in even when the answer is false, with "?" for the lone surrogate.
    EXPECT_FALSE(code_page_encode_exact(u"a\xD800", bytes)); // no byte string decodes to it
    EXPECT_EQ(bytes, "a?");
}

TEST(CodePage, EncodesLoneSurrogatesOutsideTheEscapesAsDefaultCharacter) {
    EXPECT_EQ(code_page_encode(u"\xD800x"), "?x");
    // U+DC7F lies just below the escapes, and U+DD00 just above their end at U+DCFF.
    EXPECT_EQ(code_page_encode(u"\xDC7F"), "?");
    EXPECT_EQ(code_page_encode(u"\xDD00"), "?");
    EXPECT_EQ(code_page_encode(u"\xDBFF\xDFFF"), "\xF4\x8F\xBF\xBF");
}

TEST(CodePage, EveryByteStringSurvivesTheRoundTrip) {
    std::string all;
    // 256 values of i by 16 of j (0, 17, up to 255) give 4096 triples; being joined in one string,
    // they also form sequences across their borders.
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; j += 17)
            all += {static_cast<char>(i), static_cast<char>(j), static_cast<char>(i ^ j)};
    EXPECT_EQ(code_page_encode(code_page_decode(all)), all);
}

TEST(CodePage, UpperCasesAsciiLettersOnly) {
    // Neither é nor ß may change; a full upper-casing of ß to "SS" would also break the fixed
    // length.
    std::u16string units = u"az\u00E9\u00DF/_";
    upper_case_units(units);
    EXPECT_EQ(units, u"AZ\u00E9\u00DF/_");
}

} // namespace
