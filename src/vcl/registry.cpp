#include "vcl/registry.h"

#include "vcl/exceptions.h"
#include "vcl/sysutils.h"
#include "vcl/textfile.h"

#include <QFile>
#include <QStringConverter>

#include <memory>
#include <sys/stat.h>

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

// Key names below the root, without empty ones (leading, trailing or doubled
// separators).
QList<QStringView> keyNames(QStringView key) { return key.split(QLatin1Char('\\'), Qt::SkipEmptyParts); }

// The lines of the file, at CR LF, CR or LF.
class LineReader {
public:
    explicit LineReader(QStringView text) : text_(text) {}
    bool atEnd() const { return pos_ > text_.size(); }
    // Where the next line starts.
    qsizetype position() const { return qMin(pos_, text_.size()); }
    QStringView next() {
        const qsizetype n = text_.size();
        qsizetype i = pos_;
        while (i < n && text_[i] != QLatin1Char('\r') && text_[i] != QLatin1Char('\n'))
            ++i;
        const QStringView line = text_.sliced(pos_, i - pos_);
        pos_ = (i + 1 < n && text_[i] == QLatin1Char('\r') && text_[i + 1] == QLatin1Char('\n')) ? i + 2 : i + 1;
        return line;
    }

private:
    QStringView text_;
    qsizetype pos_ = 0;
};

// Reads a quoted string starting at s[i] == '"'; leaves i after the closing
// quote. Only \\ and \" are escapes in an export.
std::optional<QString> readQuoted(QStringView s, qsizetype& i) {
    QString out;
    out.reserve(s.size() - i);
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

std::optional<QByteArray> readHexBytes(QStringView s) {
    QByteArray out;
    out.reserve(s.size() / 3 + 1);
    qsizetype from = 0;
    while (from <= s.size()) {
        qsizetype comma = s.indexOf(QLatin1Char(','), from);
        if (comma < 0)
            comma = s.size();
        const QStringView t = s.sliced(from, comma - from).trimmed();
        from = comma + 1;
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
    case 1:
        return RegValueKind::String;
    case 2:
        return RegValueKind::ExpandString;
    case 3:
        return RegValueKind::Binary;
    case 4:
        return RegValueKind::DWord;
    case 7:
        return RegValueKind::MultiString;
    case 11:
        return RegValueKind::QWord;
    default:
        return RegValueKind::Other;
    }
}

// The data part of a value line (after '='); nullopt for a line that is
// not understood, which is skipped.
std::optional<RegValue> readData(QStringView data, bool ansi) {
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
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QStringView digits = data.sliced(6).trimmed();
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
    if (data.startsWith(QLatin1String("hex:"), Qt::CaseInsensitive)) {
        type = 3;
        colon = 3;
    } else if (data.startsWith(QLatin1String("hex("), Qt::CaseInsensitive)) {
        const qsizetype close = data.indexOf(QLatin1String("):"));
        if (close < 0)
            return std::nullopt;
        bool ok = false;
        type = data.sliced(4, close - 4).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        colon = close + 1;
    } else {
        return std::nullopt;
    }
    const auto bytes = readHexBytes(data.sliced(colon + 1));
    if (!bytes)
        return std::nullopt;
    v.kind = kindOf(type);
    v.data = *bytes;
    if (v.kind == RegValueKind::String || v.kind == RegValueKind::ExpandString)
        v.text = textOf(v.data, ansi);
    return v;
}

// Where a 32-bit program finds a key of Software that a 64-bit Windows keeps
// apart; nothing when the key is not one of those.
std::optional<QList<QStringView>> wow6432Names(const QList<QStringView>& names) {
    static const QString node = QStringLiteral("WOW6432Node");
    if (names.size() < 2 || names.at(0).compare(QLatin1String("Software"), Qt::CaseInsensitive) != 0 ||
        names.at(1).compare(node, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    QList<QStringView> redirected = names;
    redirected.insert(1, node);
    return redirected;
}

bool isComment(QStringView line) { return line.startsWith(QLatin1Char(';')); }
bool isSectionHeader(QStringView line) { return line.startsWith(QLatin1Char('[')); }

// A value line goes on over the lines that follow while it ends with a
// backslash (the backslash dropped, each following line trimmed). Returns
// the whole line; `joined` holds it when it had to be put together.
QStringView wholeValueLine(QStringView line, LineReader& lines, QString& joined) {
    if (!line.endsWith(QLatin1Char('\\')) || lines.atEnd())
        return line;
    joined = line.toString();
    while (joined.endsWith(QLatin1Char('\\')) && !lines.atEnd()) {
        joined.chop(1);
        joined += lines.next().trimmed();
    }
    return joined;
}

// Adds the value of one line to `values`; a line that is not understood is
// skipped, and "name"=- removes the value.
void readValueLine(QStringView line, bool ansi, RegistryHive::Values& values) {
    QString name;
    qsizetype p = 0;
    if (line.startsWith(QLatin1Char('@'))) {
        p = 1;
    } else if (line.startsWith(QLatin1Char('"'))) {
        const auto quoted = readQuoted(line, p);
        if (!quoted)
            return;
        name = *quoted;
    } else {
        return;
    }
    while (p < line.size() && line.at(p).isSpace())
        ++p;
    if (p >= line.size() || line.at(p) != QLatin1Char('='))
        return;
    const QStringView data = line.sliced(p + 1).trimmed();
    if (data == QLatin1String("-")) {
        values.remove(name.toLower());
        return;
    }
    if (auto value = readData(data, ansi))
        values.insert(name.toLower(), *value);
}

} // namespace

bool operator==(const RegistryHive::Child& a, const RegistryHive::Child& b) {
    return a.parent == b.parent && a.name.compare(b.name, Qt::CaseInsensitive) == 0;
}

size_t qHash(const RegistryHive::Child& c, size_t seed) {
    size_t h = ::qHash(c.parent, seed);
    for (const QChar ch : c.name)
        h = h * 31 + ch.toCaseFolded().unicode();
    return h;
}

std::optional<qsizetype> RegistryHive::walk(const QList<QStringView>& names) const {
    if (keys_.empty())
        return std::nullopt;
    qsizetype at = 0;
    for (const QStringView name : names) {
        const auto it = children_.constFind(Child{at, name});
        if (it == children_.constEnd())
            return std::nullopt;
        at = it.value();
    }
    return at;
}

// The key and, as in the live registry, every key above it.
qsizetype RegistryHive::add(const QList<QStringView>& names) {
    if (keys_.empty())
        keys_.emplace_back();
    qsizetype at = 0;
    for (const QStringView name : names) {
        const Child child{at, name};
        const auto it = children_.constFind(child);
        if (it != children_.constEnd()) {
            at = it.value();
            continue;
        }
        at = qsizetype(keys_.size());
        children_.insert(child, at);
        keys_.emplace_back();
    }
    return at;
}

void RegistryHive::addSection(qsizetype key, qsizetype begin) {
    const qsizetype index = qsizetype(sections_.size());
    sections_.push_back({begin, qsizetype(text_.size()), -1});
    Key& k = keys_[key];
    if (k.lastSection >= 0)
        sections_[k.lastSection].next = index;
    else
        k.firstSection = index;
    k.lastSection = index;
}

std::optional<RegistryHive::Values> RegistryHive::Find(const QString& key) const {
    const QList<QStringView> names = keyNames(key);
    if (names.isEmpty() && !rootExported_)
        return std::nullopt;
    auto at = walk(names);
    if (!at)
        if (const auto redirected = wow6432Names(names))
            at = walk(*redirected);
    if (!at)
        return std::nullopt;
    // A key exported in several sections has the values of all of them, a
    // later one replacing or removing an earlier one's.
    Values values;
    QString joined;
    for (qsizetype s = keys_[*at].firstSection; s >= 0; s = sections_[s].next) {
        const Section& section = sections_[s];
        LineReader lines(QStringView(text_).sliced(section.begin, section.end - section.begin));
        while (!lines.atEnd()) {
            const QStringView line = lines.next().trimmed();
            if (line.isEmpty() || isComment(line))
                continue;
            readValueLine(wholeValueLine(line, lines, joined), ansi_, values);
        }
    }
    return values;
}

RegistryHive ParseRegistryExport(const QByteArray& bytes) {
    RegistryHive hive;
    hive.text_ = decodeFile(bytes);
    const QStringView text = hive.text_;
    LineReader lines(text);

    // The header line decides the format; without one, nothing is read.
    QStringView header;
    while (!lines.atEnd() && header.isEmpty())
        header = lines.next().trimmed();
    if (header == QLatin1String("Windows Registry Editor Version 5.00"))
        hive.ansi_ = false;
    else if (header == QLatin1String("REGEDIT4"))
        hive.ansi_ = true;
    else
        return hive;

    qsizetype open = -1; // the section whose lines are being passed
    QString joined;
    while (!lines.atEnd()) {
        const qsizetype lineStart = lines.position();
        const QStringView line = lines.next().trimmed();
        if (line.isEmpty() || isComment(line))
            continue;
        if (!isSectionHeader(line)) {
            // Its continuation lines are part of it, whatever they hold.
            wholeValueLine(line, lines, joined);
            continue;
        }
        if (open >= 0)
            hive.sections_[open].end = lineStart;
        open = -1;
        const qsizetype close = line.lastIndexOf(QLatin1Char(']'));
        if (close < 0)
            continue;
        const QStringView path = line.sliced(1, close - 1);
        if (path.startsWith(QLatin1Char('-')))
            continue; // a deletion: nothing to add
        const qsizetype sep = path.indexOf(QLatin1Char('\\'));
        const QStringView root = sep < 0 ? path : path.first(sep);
        if (root.compare(QLatin1String("HKEY_LOCAL_MACHINE"), Qt::CaseInsensitive) != 0)
            continue;
        hive.rootExported_ = true;
        const qsizetype key = hive.add(keyNames(sep < 0 ? QStringView() : path.sliced(sep + 1)));
        hive.addSection(key, lines.position());
        open = qsizetype(hive.sections_.size()) - 1;
    }
    return hive;
}

namespace {

// What tells one state of the file from another without reading it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileStamp stampOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

struct ParsedFile {
    QString path;
    FileStamp stamp;
    std::shared_ptr<const RegistryHive> hive;
};

ParsedFile& lastParsed() {
    static ParsedFile parsed;
    return parsed;
}

// Far above any export of a few keys; a file past it is not read at all.
constexpr qint64 kRegistroMaximo = qint64(64) << 20;

// The file as it is now: the kept parse while the file is unchanged, a new
// one otherwise; nullptr when it cannot be read or is not a regular file.
std::shared_ptr<const RegistryHive> currentHive() {
    const QString path = Registry::FilePath();
    ParsedFile& kept = lastParsed();
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && kept.hive && kept.path == path &&
        kept.stamp == stampOf(st))
        return kept.hive;
    // Stamped as opened: a change while it is read shows at the next lookup
    // and the file is read again then.
    FileBytes read = ReadRegularFile(path, kRegistroMaximo, false, &st);
    if (read.outcome == ReadOutcome::TooLarge)
        throw ERegistryException(QStringLiteral("Registry file %1 is larger than %2 MB; it was not read")
                                     .arg(path)
                                     .arg(kRegistroMaximo >> 20));
    if (read.outcome != ReadOutcome::Read)
        return nullptr;
    auto hive = std::make_shared<const RegistryHive>(ParseRegistryExport(read.bytes));
    kept = {path, stampOf(st), hive};
    return hive;
}

} // namespace

Registry::Registry() = default;
Registry::~Registry() = default;

QString Registry::FilePath() {
    const QString path = qEnvironmentVariable("ENVIOYUX_REGISTRY");
    return path.isEmpty() ? QStringLiteral("/etc/envioyux/registry.reg") : path;
}

bool Registry::OpenKeyReadOnly(const QString& key) {
    const auto hive = currentHive();
    if (!hive)
        return false;
    key_ = hive->Find(key);
    return key_.has_value();
}

void Registry::CloseKey() { key_.reset(); }

bool Registry::ValueExists(const QString& name) const { return key_ && key_->contains(name.toLower()); }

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
