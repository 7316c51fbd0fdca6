#pragma once
// Scrambles a text into one of the same length and back, byte by byte, with
// a small table of signed integers. The signed-in user's password is kept in
// memory only in this form. Texts are counted byte strings: a scrambled text
// may hold any byte value, 0 included.
#include <QByteArray>
#include <cstdint>

// Only entries 1 to 3 are ever used (position mod 3 picks 1, 2, 3, 1, ...).
// Small values keep every sum of the algorithm far inside 32 bits.
inline constexpr int32_t TablaClave[4] = {0, 7, 13, 29};
inline constexpr int TablaClaveLimite = 3; // high bound: entries 0..3

QByteArray CodificarClave(const QByteArray& texto);
QByteArray DecodificarClave(const QByteArray& texto);

// table holds highBound + 1 entries; highBound must be at least 1.
QByteArray CodificarConTabla(const QByteArray& texto, const int32_t* table, int highBound);
QByteArray DecodificarConTabla(const QByteArray& texto, const int32_t* table, int highBound);

// Key entry for a position counted from 1.
int32_t ValorDeTabla(int32_t position, const int32_t* table, int highBound);
