#pragma once
// Scrambles a text into one of the same length and back, byte by byte, with
// a small table of signed integers. Texts are counted byte strings: a
// scrambled text may hold any byte value, 0 included.
//
// The main window keeps the signed-in user's password in this form: the
// UTF-8 bytes that the connections send, so that every character survives
// the way in and out. Scrambling only keeps the password from being read at
// a glance in that field; it is no protection. The connections opened with
// the password hold it in clear among their parameters for as long as they
// live, since a closed connection connects again by itself with what it
// holds, and the command line keeps its own copy for a start from it (the
// process's argument area is blanked at start, so that the process list
// never shows it).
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
