#pragma once
// Read-only registry of the class library stand-in, HKEY_LOCAL_MACHINE only.
// The keys live in a text file in the Windows registry export format
// ("Windows Registry Editor Version 5.00" or "REGEDIT4"; UTF-8, or UTF-16LE
// with its byte-order mark): [HKEY_LOCAL_MACHINE\...] sections and
// "Name"="text", "Name"=hex(2):..., "Name"=dword:..., "Name"=hex:..., @ for
// the default value, lines continued with a trailing backslash. The file's
// path is $ENVIOYUX_REGISTRY, default /etc/envioyux/registry.reg. It is read
// anew at every OpenKeyReadOnly, like the live registry; a missing or
// unreadable file is a registry in which no key opens.
#include "vcl/component.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace vcl {

enum class RegValueKind { None, String, ExpandString, Binary, DWord, MultiString, QWord, Other };

struct RegValue {
    RegValueKind kind = RegValueKind::None;
    QString text;      // String and ExpandString (unexpanded)
    QByteArray data;   // raw bytes of every kind
};

class Registry {
public:
    Registry();
    ~Registry();

    // Key below HKEY_LOCAL_MACHINE, with or without a leading backslash;
    // compared without regard to case. Never creates it.
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();
    bool ValueExists(const QString& name) const;
    // String or expandable string up to its first NUL; a missing value gives
    // empty text; a value of another kind raises ERegistryException.
    QString ReadString(const QString& name) const;

    static QString FilePath();

private:
    std::optional<QMap<QString, RegValue>> key_; // value names in lower case
};

// Parses a whole export file; keys (full paths without the root, lower case,
// no leading backslash) to their values. Exposed for tests.
QMap<QString, QMap<QString, RegValue>> ParseRegistryExport(const QByteArray& bytes);

} // namespace vcl
