#include "vcl/registry.h"

#include "vcl/exceptions.h"
#include "vcl/sysutils.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringList>

namespace vcl {

namespace {

QString decodeFile(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE")) {
        const QByteArray body = bytes.mid(2);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
    }
    const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    // An old-style export is in the ANSI code page rather than UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (utf8.hasError())
        return FromAnsi(body);
    return text;
}

// Key path below the root: no leading, trailing or doubled separators, lower
// case, so that lookups ignore case.
QString normalizeKey(const QString& key) {
    return key.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\')).toLower();
}

// Reads a quoted string starting at s[i] == '"'; leaves i after the closing
// quote. Only \\ and \" are escapes in an export.
std::optional<QString> readQuoted(const QString& s, qsizetype& i) {
    QString out;
    ++i;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('"')) {
            ++i;
            return out;
        }
        if (c == QLatin1Char('\\') && i + 1 < s.size() &&
            (s.at(i + 1) == QLatin1Char('\\') || s.at(i + 1) == QLatin1Char('"'))) {
            out.append(s.at(i + 1));
            i += 2;
            continue;
        }
        out.append(c);
        ++i;
    }
    return std::nullopt;
}

std::optional<QByteArray> readHexBytes(const QString& s) {
    QByteArray out;
    for (const QString& part : s.split(QLatin1Char(','))) {
        const QString t = part.trimmed();
        if (t.isEmpty())
            continue;
        bool ok = false;
        const uint v = t.toUInt(&ok, 16);
        if (!ok || v > 0xFF || t.size() > 2)
            return std::nullopt;
        out.append(char(v));
    }
    return out;
}

QString textOf(const QByteArray& data, bool ansi) {
    if (ansi) {
        const qsizetype nul = data.indexOf('\0');
        return FromAnsi(nul < 0 ? data : data.left(nul));
    }
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

RegValueKind kindOf(uint type) {
    switch (type) {
    case 1: return RegValueKind::String;
    case 2: return RegValueKind::ExpandString;
    case 3: return RegValueKind::Binary;
    case 4: return RegValueKind::DWord;
    case 7: return RegValueKind::MultiString;
    case 11: return RegValueKind::QWord;
    default: return RegValueKind::Other;
    }
}

// The data part of a value line (after '='); nullopt for a line that is
// not understood, which is skipped.
std::optional<RegValue> readData(const QString& data, bool ansi) {
    RegValue v;
    if (data.startsWith(QLatin1Char('"'))) {
        qsizetype i = 0;
        const auto text = readQuoted(data, i);
        if (!text)
            return std::nullopt;
        v.kind = RegValueKind::String;
        v.text = *text;
        if (ansi) {
            v.data = ToAnsi(*text) + QByteArray(1, '\0');
        } else {
            v.data = QByteArray(reinterpret_cast<const char*>(text->utf16()), text->size() * 2) + QByteArray(2, '\0');
        }
        return v;
    }
    const QString lower = data.toLower();
    if (lower.startsWith(QLatin1String("dword:"))) {
        const QString digits = data.mid(6).trimmed();
        bool ok = false;
        const uint n = digits.toUInt(&ok, 16);
        if (!ok || digits.size() > 8)
            return std::nullopt;
        v.kind = RegValueKind::DWord;
        for (int b = 0; b < 4; ++b)
            v.data.append(char((n >> (8 * b)) & 0xFF));
        return v;
    }
    uint type = 0;
    qsizetype colon = -1;
    if (lower.startsWith(QLatin1String("hex:"))) {
        type = 3;
        colon = 3;
    } else if (lower.startsWith(QLatin1String("hex("))) {
        const qsizetype close = lower.indexOf(QLatin1String("):"));
        if (close < 0)
            return std::nullopt;
        bool ok = false;
        type = lower.mid(4, close - 4).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        colon = close + 1;
    } else {
        return std::nullopt;
    }
    const auto bytes = readHexBytes(data.mid(colon + 1));
    if (!bytes)
        return std::nullopt;
    v.kind = kindOf(type);
    v.data = *bytes;
    if (v.kind == RegValueKind::String || v.kind == RegValueKind::ExpandString)
        v.text = textOf(v.data, ansi);
    return v;
}

} // namespace

QMap<QString, QMap<QString, RegValue>> ParseRegistryExport(const QByteArray& bytes) {
    QMap<QString, QMap<QString, RegValue>> keys;
    const QString text = decodeFile(bytes);
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));

    // The header line decides the format; without one, nothing is read.
    qsizetype at = 0;
    while (at < lines.size() && lines.at(at).trimmed().isEmpty())
        ++at;
    if (at == lines.size())
        return keys;
    const QString header = lines.at(at).trimmed();
    bool ansi;
    if (header == QLatin1String("Windows Registry Editor Version 5.00"))
        ansi = false;
    else if (header == QLatin1String("REGEDIT4"))
        ansi = true;
    else
        return keys;

    QMap<QString, RegValue>* current = nullptr;
    for (qsizetype i = at + 1; i < lines.size(); ++i) {
        QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            current = nullptr;
            const qsizetype close = line.lastIndexOf(QLatin1Char(']'));
            if (close < 0)
                continue;
            const QString path = line.mid(1, close - 1);
            if (path.startsWith(QLatin1Char('-')))
                continue; // a deletion: nothing to add
            const qsizetype sep = path.indexOf(QLatin1Char('\\'));
            const QString root = (sep < 0 ? path : path.left(sep)).toUpper();
            if (root != QLatin1String("HKEY_LOCAL_MACHINE"))
                continue;
            const QString key = normalizeKey(sep < 0 ? QString() : path.mid(sep + 1));
            // As in the live registry, a key implies the keys above it.
            const QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
            for (qsizetype n = 0; n < parts.size(); ++n)
                keys[parts.mid(0, n).join(QLatin1Char('\\'))];
            current = &keys[key];
            continue;
        }
        // A value line may go on over lines that end with a backslash.
        while (line.endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
            line.chop(1);
            line += lines.at(++i).trimmed();
        }
        if (!current)
            continue;
        QString name;
        qsizetype p = 0;
        if (line.startsWith(QLatin1Char('@'))) {
            p = 1;
        } else if (line.startsWith(QLatin1Char('"'))) {
            const auto quoted = readQuoted(line, p);
            if (!quoted)
                continue;
            name = *quoted;
        } else {
            continue;
        }
        while (p < line.size() && line.at(p).isSpace())
            ++p;
        if (p >= line.size() || line.at(p) != QLatin1Char('='))
            continue;
        const QString data = line.mid(p + 1).trimmed();
        if (data == QLatin1String("-")) {
            current->remove(name.toLower());
            continue;
        }
        if (auto value = readData(data, ansi))
            current->insert(name.toLower(), *value);
    }
    return keys;
}

Registry::Registry() = default;
Registry::~Registry() = default;

QString Registry::FilePath() {
    const QString path = qEnvironmentVariable("ENVIOYUX_REGISTRY");
    return path.isEmpty() ? QStringLiteral("/etc/envioyux/registry.reg") : path;
}

bool Registry::OpenKeyReadOnly(const QString& key) {
    QFile file(FilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto keys = ParseRegistryExport(file.readAll());
    const auto it = keys.constFind(normalizeKey(key));
    if (it == keys.constEnd())
        return false;
    key_ = it.value();
    return true;
}

void Registry::CloseKey() {
    key_.reset();
}

bool Registry::ValueExists(const QString& name) const {
    return key_ && key_->contains(name.toLower());
}

QString Registry::ReadString(const QString& name) const {
    if (!key_)
        return {};
    const auto it = key_->constFind(name.toLower());
    if (it == key_->constEnd())
        return {};
    if (it->kind != RegValueKind::String && it->kind != RegValueKind::ExpandString)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    const qsizetype nul = it->text.indexOf(QChar(0));
    return nul < 0 ? it->text : it->text.left(nul);
}

} // namespace vcl
