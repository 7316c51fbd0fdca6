/*
 * Turns a byte string into another of the same length and back, one byte at a time. The byte at
 * position p (counted from 1) is shifted by the text's length, by p and by a table entry chosen
 * from p, and only the low 8 bits are kept. Every sum is checked 32-bit arithmetic. Decoding
 * subtracts the same three terms, so it undoes encoding modulo 256.
 */
#include "QxUtilCrpt/QxUtilCrpt.h"

#include "vcl/exceptions.h"

namespace {

// Checked arithmetic, as the unit was built with overflow checking on.
int32_t add(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_add_overflow(a, b, &r))
        throw vcl::EIntOverflow();
    return r;
}

int32_t sub(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_sub_overflow(a, b, &r))
        throw vcl::EIntOverflow();
    return r;
}

int32_t lengthOf(const QByteArray& texto) {
    // A QByteArray larger than a 32-bit count throws instead of being truncated.
    if (texto.size() > INT32_MAX)
        throw vcl::EIntOverflow();
    return int32_t(texto.size());
}

} // namespace

int32_t ValorDeTabla(int32_t position, const int32_t* table, int highBound) {
    if (highBound == 0)
        throw vcl::EDivByZero();
    // For highBound 3, positions 1, 2, 3 and 4 give r = 1, 2, 0 and 1, so the entries used are 1,
    // 2, 3 and 1. An r of 0 or below takes the last entry.
    const int32_t r = position % highBound; // takes the sign of position
    return r > 0 ? table[r] : table[highBound];
}

QByteArray CodificarConTabla(const QByteArray& texto, const int32_t* table, int highBound) {
    QByteArray out;
    if (texto.isEmpty())
        return out;
    const int32_t length = lengthOf(texto);
    out.reserve(length);
    for (int32_t p = 1; p <= length; ++p) {
        const int32_t c = static_cast<unsigned char>(texto.at(p - 1));
        // For example, in a text of length 2, byte 65 at position 1 with entry 7 gives 2+65+1+7 =
        // 75.
        const int32_t v = add(add(add(length, c), p), ValorDeTabla(p, table, highBound));
        out.append(char(static_cast<uint32_t>(v) & 0xFF));
    }
    return out;
}

QByteArray DecodificarConTabla(const QByteArray& texto, const int32_t* table, int highBound) {
    QByteArray out;
    if (texto.isEmpty())
        return out;
    const int32_t length = lengthOf(texto);
    out.reserve(length);
    for (int32_t p = 1; p <= length; ++p) {
        const int32_t c = static_cast<unsigned char>(texto.at(p - 1));
        // The difference can fall below zero, and masking keeps its low byte: 75−2−1−7 = 65, while
        // 3−2−1−7 = −7 gives 249.
        const int32_t v = sub(sub(sub(c, length), p), ValorDeTabla(p, table, highBound));
        out.append(char(static_cast<uint32_t>(v) & 0xFF));
    }
    return out;
}

QByteArray CodificarClave(const QByteArray& texto) { return CodificarConTabla(texto, TablaClave, TablaClaveLimite); }

QByteArray DecodificarClave(const QByteArray& texto) {
    return DecodificarConTabla(texto, TablaClave, TablaClaveLimite);
}
