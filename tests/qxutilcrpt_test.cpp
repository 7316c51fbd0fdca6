/*
 * Tests a reversible byte scrambling of key text, where the byte c at 1-based position p of a text
 * of length L becomes L + c + p + k and keeps only its low 8 bits. k is the table entry that
 * ValorDeTabla picks for the position, cycling through entries 1 to the high bound.
 * CodificarConTabla and DecodificarConTabla take the table and bound as arguments. The tests
 * expect CodificarClave and DecodificarClave to give the same results as those two with TablaClave
 * and bound 3. Unscrambling subtracts the same amounts. The sums are taken in 32 bits, and a sum
 * that leaves that range raises vcl::EIntOverflow.
 */
#include "QxUtilCrpt/QxUtilCrpt.h"
#include "vcl/exceptions.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Builds the expected bytes from ints. The char cast keeps only the low 8 bits, so a sum above 255
// wraps the way a scrambled byte does; 300, for example, becomes 44.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Reads a byte as 0..255 rather than as a possibly negative char, so differences taken modulo 256
// further down come out right.
int at(const QByteArray& b, qsizetype i) { return static_cast<unsigned char>(b.at(i)); }

} // namespace

// Empty text gives empty text, and the null table with bound 3 shows that nothing is read from the
// table for empty input.
TEST(QxUtilCrpt, EmptyTextGivesEmptyTextWithoutReadingTheTable) {
    EXPECT_TRUE(CodificarClave({}).isEmpty());
    EXPECT_TRUE(DecodificarClave({}).isEmpty());
    EXPECT_TRUE(CodificarConTabla({}, nullptr, 3).isEmpty());
    EXPECT_TRUE(DecodificarConTabla({}, nullptr, 3).isEmpty());
}

TEST(QxUtilCrpt, KnownScrambling) {
    // v = L + c + p + k with k cycling through entries 1, 2, 3.
    const QByteArray text("abcd");
    const int L = 4;
    // For "abcd", L is 4 and positions 1 to 4 take entries 1, 2, 3, 1, so the last byte is 4 + 'd'
    // + 4 + TablaClave[1].
    const QByteArray expected = bytes({L + 'a' + 1 + TablaClave[1], L + 'b' + 2 + TablaClave[2],
                                       L + 'c' + 3 + TablaClave[3], L + 'd' + 4 + TablaClave[1]});
    EXPECT_EQ(CodificarClave(text), expected);
    EXPECT_EQ(DecodificarClave(expected), text);
}

// With bound 3, positions 1, 2 and 3 take entries 1, 2 and 3 and then repeat, while 0 and the
// negative positions checked all land on entry 3. Entry 0 is never chosen.
TEST(QxUtilCrpt, KeyEntryCyclesThroughEntriesOneToHighBound) {
    const int32_t table[] = {100, 101, 102, 103};
    const struct {
        int32_t position;
        int32_t entry;
    } cases[] = {
        {1, 101}, {2, 102}, {3, 103},  {4, 101},  {5, 102},         {6, 103},
        {7, 101}, {0, 103}, {-1, 103}, {-3, 103}, {INT32_MAX, 101}, // 2147483647 mod 3 = 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValorDeTabla(c.position, table, 3), c.entry) << "position " << c.position;
}

// Each length from 1 to 300 gets a different byte pattern, and because L enters every sum, each
// length scrambles its bytes differently.
TEST(QxUtilCrpt, RoundTripForEveryLengthAndEveryByteValue) {
    for (int length = 1; length <= 300; ++length) {
        QByteArray text;
        for (int i = 0; i < length; ++i)
            text.append(char((i * 37 + length) & 0xFF));
        const QByteArray scrambled = CodificarClave(text);
        ASSERT_EQ(scrambled.size(), length);
        ASSERT_EQ(DecodificarClave(scrambled), text) << "length " << length;
        // Also the other way round: any byte string is a scrambled text.
        ASSERT_EQ(CodificarClave(DecodificarClave(text)), text) << "length " << length;
    }
    // One string that holds every byte value once, scrambled and read back.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    EXPECT_EQ(DecodificarClave(CodificarClave(all)), all);
}

// c is chosen so that L + c + p + k sums to exactly 256, which leaves a zero byte in the middle of
// the output. The size must stay 3 and the zero must round-trip.
TEST(QxUtilCrpt, ScrambledTextHoldsByteZeroWhole) {
    // Length 3, position 2 takes entry 2: choose c so that the sum is 256.
    const int c = 256 - (3 + 2 + TablaClave[2]);
    const QByteArray text = bytes({'x', c, 'y'});
    const QByteArray scrambled = CodificarClave(text);
    ASSERT_EQ(scrambled.size(), 3);
    EXPECT_EQ(at(scrambled, 1), 0);
    EXPECT_EQ(DecodificarClave(scrambled), text);
}

// L is added to every byte, so one more character raises each earlier scrambled byte by one,
// modulo 256, whatever the added character is.
TEST(QxUtilCrpt, AppendingACharacterRaisesEveryEarlierByteByOne) {
    const QByteArray shorter = CodificarClave("secreto");
    const QByteArray longer = CodificarClave(QByteArray("secreto") + char(0xFF));
    ASSERT_EQ(longer.size(), shorter.size() + 1);
    for (qsizetype i = 0; i < shorter.size(); ++i)
        EXPECT_EQ(at(longer, i), (at(shorter, i) + 1) % 256) << "position " << i + 1;
}

// The 'z' at positions 1 and 4 shares entry 1, so the two scrambled bytes differ only by their
// positions: 4 - 1 = 3.
TEST(QxUtilCrpt, PositionsOneAndFourShareTheirKeyEntry) {
    const QByteArray scrambled = CodificarClave("zabz");
    EXPECT_EQ((at(scrambled, 3) - at(scrambled, 0) + 256) % 256, 3);
}

// Entry 0 of a copied table is overwritten with another value, and both directions still match the
// built-in results, so bound 3 never reads entry 0.
TEST(QxUtilCrpt, EntryZeroHasNoEffect) {
    int32_t table[4] = {TablaClave[0], TablaClave[1], TablaClave[2], TablaClave[3]};
    table[0] = 0x5A5A5A5A;
    const QByteArray text("Contrase\xF1"
                          "a 2016");
    EXPECT_EQ(CodificarConTabla(text, table, 3), CodificarClave(text));
    EXPECT_EQ(DecodificarConTabla(text, table, 3), DecodificarClave(text));
}

// For entry INT32_MAX - 2, the scrambling sum is 2 + (INT32_MAX - 2), exactly INT32_MAX, so it
// fits; one more overflows.
TEST(QxUtilCrpt, SumsOutsideThirtyTwoBitsRaiseIntegerOverflow) {
    // Text "\0" of length 1: L + c + p = 2 before the key entry is added.
    const QByteArray zero(1, '\0');
    const struct {
        int32_t entry;
        bool scramble;
        bool overflows;
    } cases[] = {
        {INT32_MAX, true, true},
        {INT32_MAX - 1, true, true},
        {INT32_MAX - 2, true, false}, // exactly INT32_MAX
        {INT32_MIN, true, false},
        // Unscrambling: c - L - p = -2 before the entry is subtracted.
        {INT32_MIN, false, false},     // -2 - INT32_MIN fits
        {INT32_MAX, false, true},      // -2 - INT32_MAX does not
        {INT32_MAX - 1, false, false}, // exactly INT32_MIN
    };
    for (const auto& c : cases) {
        // A one-byte text sits at position 1, so only entry 1 takes part, and the other entries
        // are left at zero.
        const int32_t table[4] = {0, c.entry, 0, 0};
        auto run = [&] { return c.scramble ? CodificarConTabla(zero, table, 3) : DecodificarConTabla(zero, table, 3); };
        // Only vcl::EIntOverflow is caught here, so any other exception escapes and fails the
        // test, and its message text is checked as well.
        if (c.overflows) {
            try {
                run();
                ADD_FAILURE() << "no overflow for entry " << c.entry << (c.scramble ? " scrambling" : " unscrambling");
            } catch (const vcl::EIntOverflow& e) {
                EXPECT_EQ(e.Message(), "Integer overflow");
            }
        } else {
            EXPECT_NO_THROW(run()) << "entry " << c.entry;
        }
    }
}
