#pragma once
// Read-only registry of the class library stand-in, HKEY_LOCAL_MACHINE only.
// The keys live in a text file in the Windows registry export format
// ("Windows Registry Editor Version 5.00" or "REGEDIT4"; UTF-8, or UTF-16LE
// with its byte-order mark): [HKEY_LOCAL_MACHINE\...] sections and
// "Name"="text", "Name"=hex(2):..., "Name"=dword:..., "Name"=hex:..., @ for
// the default value, lines continued with a trailing backslash. The file's
// path is $ENVIOYUX_REGISTRY, default /etc/envioyux/registry.reg. Every
// OpenKeyReadOnly looks at the file anew, like the live registry: the parsed
// file is kept only while the file is the same one with the same size,
// modification and change times (to the nanosecond). A missing or unreadable
// file, or one that is not a regular file (a FIFO, a device), is a registry
// in which no key opens; a file larger than 64 MB is not read, and opening a
// key then raises ERegistryException saying so. A key exported from a 64-bit
// Windows lies under Software\WOW6432Node, where a 32-bit program reads it
// as if it were under Software: such a key opens when the plain one is
// missing.
#include "vcl/component.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vcl {

enum class RegValueKind { None, String, ExpandString, Binary, DWord, MultiString, QWord, Other };

struct RegValue {
    RegValueKind kind = RegValueKind::None;
    QString text;    // String and ExpandString (unexpanded)
    QByteArray data; // raw bytes of every kind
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

// The keys of HKEY_LOCAL_MACHINE in an export file. Parsing reads only the
// key names, into a tree, so that a key opens when it or a key below it was
// exported and a deep key costs its own length, not the sum of its
// ancestors' paths; a key's values are read from its sections of the text
// when it is looked up.
class RegistryHive {
public:
    using Values = QMap<QString, RegValue>; // value names in lower case

    // Key below the root, with or without a leading backslash, any case;
    // nothing when the key does not exist.
    std::optional<Values> Find(const QString& key) const;

private:
    friend RegistryHive ParseRegistryExport(const QByteArray& bytes);
    // A key is known by its parent's index and its own name, which compares
    // without regard to case.
    struct Child {
        qsizetype parent;
        QStringView name;
    };
    friend bool operator==(const Child& a, const Child& b);
    friend size_t qHash(const Child& c, size_t seed);
    struct Section {
        qsizetype begin, end; // the lines after its header, in text_
        qsizetype next;       // the key's next section, or -1
    };
    struct Key {
        qsizetype firstSection = -1, lastSection = -1;
    };
    std::optional<qsizetype> walk(const QList<QStringView>& names) const;
    qsizetype add(const QList<QStringView>& names);
    void addSection(qsizetype key, qsizetype begin);

    QString text_; // the names and sections point into it
    bool ansi_ = false;
    bool rootExported_ = false;
    QHash<Child, qsizetype> children_;
    std::vector<Key> keys_; // keys_[0] is HKEY_LOCAL_MACHINE itself
    std::vector<Section> sections_;
};

// Parses a whole export file in one pass over its text. Exposed for tests.
RegistryHive ParseRegistryExport(const QByteArray& bytes);

} // namespace vcl
