/*
 * Tests vcl::Registry, which reads a Windows .reg export from the file named by ENVIOYUX_REGISTRY
 * instead of a live registry. RegistryFile points that variable at a temporary file and rewrites
 * its bytes; each test writes a file, constructs a Registry, calls OpenKeyReadOnly, and only then
 * reads with ReadString or ValueExists. The cases cover text encodings, value kinds,
 * case-insensitive key lookup, keys implied by deeper ones, the WOW6432Node mapping, sections that
 * merge, rereading after any change, time bounds for deep and large files, and the size and
 * file-type limits of the read.
 */
#include "vcl/exceptions.h"
#include "vcl/registry.h"
#include "support/timebounds.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keys are looked up without their root and with a leading backslash; the cases show that only
// sections under HKEY_LOCAL_MACHINE match it.
const char* const kKey = "\\Software\\Tavrin\\KorvelERP2016";
// Version 5 header followed by a blank line; the "no header line" case shows that a file without a
// header opens no key at all.
const char* const kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// Builds a UTF-16 file: an FF FE byte-order mark, then each UTF-16 code unit of the text as two
// raw bytes in host order. For "A" this gives FF FE 41 00 on a little-endian host.
QByteArray utf16File(const QString& text) {
    return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Points the registry at a real file for the life of the object.
class RegistryFile {
public:
    // path_ is built from dir_, so dir_ must stay declared before path_ for the temporary
    // directory to exist when filePath is called.
    RegistryFile() : path_(dir_.filePath("registry.reg")) { qputenv("ENVIOYUX_REGISTRY", path_.toUtf8()); }
    // Unsetting the variable lets later tests, such as DefaultPathWithoutEnvironment, see the
    // default path.
    ~RegistryFile() { qunsetenv("ENVIOYUX_REGISTRY"); }
    void write(const QByteArray& bytes) {
        QFile f(path_);
        // A failed ASSERT here returns only from write, not from the calling test, which then goes
        // on with the old contents.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    const QString& path() const { return path_; }

private:
    QTemporaryDir dir_;
    QString path_;
};

// Text: the key opens and ReadString gives `expected`; NoKey: OpenKeyReadOnly returns false;
// Raises: the key opens but ReadString throws with `expected` as its message.
enum class Outcome { Text, NoKey, Raises };

struct Case {
    const char* what;
    QByteArray file;
    QString key;
    QString value;
    Outcome outcome;
    QString expected; // the text, or the error message
};

} // namespace

TEST(Registry, ReadsKeysAndValuesOfAnExport) {
    const QString dir = QStringLiteral("C:\\Korvel ERP\\Año");
    // The ANSI case stores ñ as the single byte F1, and the expected text shows it decoded as ñ.
    // In the hex(2) case the bytes are UTF-16LE code units 25 53 59 53 25 5c 4b, that is
    // "%SYS%\K", and reading stops at the 00,00 that follows, so the trailing 5a,00 ("Z") is
    // dropped.
    const Case cases[] = {
        {"plain string with escaped backslashes",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavrin\\KorvelERP2016]\r\n"
                               "\"Directorio\"=\"C:\\\\Korvel ERP\\\\A\xC3\xB1o\"\r\n",
         kKey, "Directorio", Outcome::Text, dir},
        {"UTF-8 with its byte-order mark, LF line ends",
         "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\n"
         "\"Directorio\"=\"/srv/korvel\"\n",
         kKey, "Directorio", Outcome::Text, "/srv/korvel"},
        {"UTF-16LE with its byte-order mark",
         utf16File(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n"
                                  "\"Directorio\"=\"C:\\\\Korvel ERP\\\\Año\"\r\n")),
         kKey, "Directorio", Outcome::Text, dir},
        {"REGEDIT4 in the ANSI code page",
         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n"
         "\"Directorio\"=\"C:\\\\Korvel ERP\\\\A\xF1o\"\r\n",
         kKey, "Directorio", Outcome::Text, dir},
        {"escaped quote, '=' and ';' inside the text",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n"
                               "\"Directorio\"=\"a\\\"b=c;d\"\r\n",
         kKey, "Directorio", Outcome::Text, "a\"b=c;d"},
        {"key and value names ignore case",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"x\"\r\n",
         "software\\TAVRIN\\korvelerp2016\\", "DIRECTORIO", Outcome::Text, "x"},
        {"default value under @",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n@=\"por omision\"\r\n", kKey,
         "", Outcome::Text, "por omision"},
        {"expandable string over continuation lines, unexpanded, up to its NUL",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n"
                               "\"Directorio\"=hex(2):25,00,53,00,59,00,53,00,25,00,5c,00,\\\r\n"
                               "  4b,00,00,00,5a,00,00,00\r\n",
         kKey, "Directorio", Outcome::Text, "%SYS%\\K"},
        {"string given as hex(1) stops at its first NUL",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n"
                               "\"Directorio\"=hex(1):41,00,00,00,42,00,00,00\r\n",
         kKey, "Directorio", Outcome::Text, "A"},
        {"missing value gives empty text",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Otro\"=\"x\"\r\n", kKey,
         "Directorio", Outcome::Text, ""},
        {"deleted value is missing",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"x\"\r\n"
                               "\"Directorio\"=-\r\n",
         kKey, "Directorio", Outcome::Text, ""},
        {"commented value is missing",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n;\"Directorio\"=\"x\"\r\n",
         kKey, "Directorio", Outcome::Text, ""},
        {"a key implies the keys above it",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n", "\\Software\\Tavrin",
         "Directorio", Outcome::Text, ""},
        {"dword is not a string",
         QByteArray(kHeader) +
             "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=dword:0000002a\r\n",
         kKey, "Directorio", Outcome::Raises, "Invalid data type for 'Directorio'"},
        {"binary is not a string",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=hex:43,3a\r\n",
         kKey, "Directorio", Outcome::Raises, "Invalid data type for 'Directorio'"},
        {"multi-string is not a string",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n"
                               "\"Directorio\"=hex(7):43,00,00,00,00,00\r\n",
         kKey, "Directorio", Outcome::Raises, "Invalid data type for 'Directorio'"},
        {"key of another root",
         QByteArray(kHeader) + "[HKEY_CURRENT_USER\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"x\"\r\n", kKey,
         "Directorio", Outcome::NoKey, ""},
        {"deleted key", QByteArray(kHeader) + "[-HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n", kKey,
         "Directorio", Outcome::NoKey, ""},
        {"other key only",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2015]\r\n\"Directorio\"=\"x\"\r\n",
         kKey, "Directorio", Outcome::NoKey, ""},
        {"no header line", "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"x\"\r\n", kKey,
         "Directorio", Outcome::NoKey, ""},
    };
    // One file serves every case; each case overwrites it completely.
    RegistryFile file;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file.write(c.file);
        // A new Registry for each case, so nothing opened in an earlier case carries over.
        vcl::Registry reg;
        const bool opened = reg.OpenKeyReadOnly(c.key);
        // Both Text and Raises need the key to open; only NoKey expects false.
        ASSERT_EQ(opened, c.outcome != Outcome::NoKey);
        if (c.outcome == Outcome::Text) {
            EXPECT_EQ(reg.ReadString(c.value), c.expected);
        } else if (c.outcome == Outcome::Raises) {
            // The value must exist, so the exception is shown to come from its kind rather than
            // from its absence.
            EXPECT_TRUE(reg.ValueExists(c.value));
            try {
                reg.ReadString(c.value);
                // Reached only when ReadString returns instead of throwing.
                ADD_FAILURE() << "no error";
            } catch (const vcl::ERegistryException& e) {
                EXPECT_EQ(e.Message(), c.expected);
            }
        }
        reg.CloseKey();
    }
}

TEST(Registry, ParsesEveryKindWithItsBytes) {
    // ParseRegistryExport works on bytes directly, without a file or the environment variable, and
    // gives a hive whose Find returns an optional map of values.
    const vcl::RegistryHive hive =
        vcl::ParseRegistryExport(QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\X]\r\n"
                                                       "\"s\"=\"ab\"\r\n"
                                                       "\"d\"=dword:0102030a\r\n"
                                                       "\"b\"=hex:00,ff,\\\r\n    10\r\n"
                                                       "\"q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
                                                       "\"o\"=hex(5):00,00,00,01\r\n");
    // The section is written as "Software\X", so the lookup ignores case and also works without a
    // leading backslash.
    const auto found = hive.Find("SOFTWARE\\x");
    ASSERT_TRUE(found.has_value());
    auto v = *found;
    EXPECT_EQ(v["s"].kind, vcl::RegValueKind::String);
    EXPECT_EQ(v["d"].kind, vcl::RegValueKind::DWord);
    // dword:0102030a is stored little-endian: 0a 03 02 01.
    EXPECT_EQ(v["d"].data, QByteArray("\x0a\x03\x02\x01", 4));
    EXPECT_EQ(v["b"].kind, vcl::RegValueKind::Binary);
    // The trailing backslash continues the line, so "00,ff," and "10" join into three bytes.
    EXPECT_EQ(v["b"].data, QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(v["q"].kind, vcl::RegValueKind::QWord);
    // hex(5), a big-endian dword, has no kind of its own and is reported as Other.
    EXPECT_EQ(v["o"].kind, vcl::RegValueKind::Other);
}

TEST(Registry, MissingFileOpensNoKey) {
    // The path is set, but no file exists there.
    RegistryFile file; // never written
    vcl::Registry reg;
    // With no file, no key opens; ValueExists and ReadString then answer false and empty text
    // without throwing.
    EXPECT_FALSE(reg.OpenKeyReadOnly(kKey));
    EXPECT_FALSE(reg.ValueExists("Directorio"));
    EXPECT_EQ(reg.ReadString("Directorio"), "");
}

TEST(Registry, FileIsReadAnewAtEveryOpen) {
    RegistryFile file;
    // With the variable set, FilePath returns its value unchanged.
    EXPECT_EQ(vcl::Registry::FilePath(), file.path());
    vcl::Registry reg;
    file.write(QByteArray(kHeader) +
               "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"uno\"\r\n");
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reg.ReadString("Directorio"), "uno");
    file.write(QByteArray(kHeader) +
               "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"dos\"\r\n");
    // The same Registry sees the new contents at its next open, without being reconstructed.
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reg.ReadString("Directorio"), "dos");
    QFile::remove(file.path());
    // Once the file is removed, the next open fails even though earlier opens on this object
    // succeeded.
    EXPECT_FALSE(reg.OpenKeyReadOnly(kKey));
}

TEST(Registry, DefaultPathWithoutEnvironment) {
    // This test relies on no RegistryFile being alive, since the path would otherwise come from
    // the variable.
    qunsetenv("ENVIOYUX_REGISTRY");
    EXPECT_EQ(vcl::Registry::FilePath(), "/etc/envioyux/registry.reg");
}

// A 64-bit Windows exports the keys of a 32-bit program under
// Software\WOW6432Node; the program reads them as if they were under
// Software, but the plain key wins where both exist.
TEST(Registry, KeysOfSoftwareAreFoundUnderWow6432Node) {
    const QByteArray plain = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"plain\"\r\n";
    const QByteArray wow =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"wow\"\r\n";
    struct WowCase {
        const char* what;
        QByteArray sections;
        QString key;
        // An empty string means the key opens but has no Directorio value, as for a key that is
        // only implied by a deeper one.
        std::optional<QString> expected; // nothing: the key does not open
    };
    const WowCase cases[] = {
        {"only under WOW6432Node", wow, kKey, "wow"},
        {"key names in another case", wow, "software\\tavrin\\korvelerp2016", "wow"},
        {"a key above the exported one", wow, "\\Software\\Tavrin", ""},
        {"both: the plain key", wow + plain, kKey, "plain"},
        {"both, plain key first", plain + wow, kKey, "plain"},
        {"asked under WOW6432Node itself", plain + wow, "\\Software\\WOW6432Node\\Tavrin\\KorvelERP2016", "wow"},
        {"not asked under WOW6432Node", plain, "\\Software\\WOW6432Node\\Tavrin\\KorvelERP2016", std::nullopt},
        {"only keys of Software move", "[HKEY_LOCAL_MACHINE\\SYSTEM\\WOW6432Node\\Tavrin]\r\n\"Directorio\"=\"x\"\r\n",
         "\\SYSTEM\\Tavrin", std::nullopt},
        {"another key of WOW6432Node", wow, "\\Software\\Tavrin\\KorvelERP2015", std::nullopt},
    };
    RegistryFile file;
    for (const WowCase& c : cases) {
        SCOPED_TRACE(c.what);
        file.write(QByteArray(kHeader) + c.sections);
        vcl::Registry reg;
        // The key must open exactly when an expected text is given.
        ASSERT_EQ(reg.OpenKeyReadOnly(c.key), c.expected.has_value());
        if (c.expected)
            EXPECT_EQ(reg.ReadString("Directorio"), *c.expected);
    }
}

// A key spread over several sections has the values of all of them, a later
// section replacing or removing an earlier one's values; a value line
// continued over a line that looks like a section header keeps it.
TEST(Registry, SectionsOfOneKeyAddUp) {
    RegistryFile file;
    file.write(QByteArray(kHeader) +
               "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"uno\"\r\n\"Otro\"=\"x\"\r\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2015]\r\n\"Directorio\"=\"2015\"\r\n"
               "[HKEY_LOCAL_MACHINE\\software\\tavrin\\KORVELERP2016]\r\n\"Directorio\"=\"dos\"\r\n\"Otro\"=-\r\n"
               "\"Bin\"=hex:41,\\\r\n[HKEY_LOCAL_MACHINE\\Software\\Falso]\r\n");
    vcl::Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    // The third section is the same key in another case, so its "dos" replaces "uno" and its
    // "Otro"=- removes the earlier Otro.
    EXPECT_EQ(reg.ReadString("Directorio"), "dos");
    EXPECT_FALSE(reg.ValueExists("Otro"));
    EXPECT_FALSE(reg.ValueExists("Bin")) << "the continued line is not hex";
    EXPECT_FALSE(reg.OpenKeyReadOnly("\\Software\\Falso"));
    // The 2015 section between them keeps its own value and is unaffected by the later sections.
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Tavrin\\KorvelERP2015"));
    EXPECT_EQ(reg.ReadString("Directorio"), "2015");
}

namespace {

// One section nested `levels` deep; for 3 levels it gives [HKEY_LOCAL_MACHINE\N0\N1\N2].
QByteArray deepKeyFile(int levels) {
    QByteArray path = "HKEY_LOCAL_MACHINE";
    for (int i = 0; i < levels; ++i)
        path += "\\N" + QByteArray::number(i);
    return QByteArray(kHeader) + "[" + path + "]\r\n\"Directorio\"=\"hondo\"\r\n";
}

// The lookup path for the same depth, with its leading backslash; deepKey(3) is "\N0\N1\N2", the
// key opened at the end of UnchangedFileIsParsedOnce.
QString deepKey(int levels) {
    QString key;
    for (int i = 0; i < levels; ++i)
        key += "\\N" + QString::number(i);
    return key;
}

// A file with `keys` keys of a few values each, the Tavrin key in the middle.
QByteArray wideFile(int keys) {
    QByteArray out(kHeader);
    for (int i = 0; i < keys; ++i) {
        // The Tavrin section comes just before key number keys/2, so it sits far from both ends of
        // the file.
        if (i == keys / 2)
            out += "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"C:\\\\Korvel\"\r\n";
        const QByteArray n = QByteArray::number(i);
        // i/50 puts 50 consecutive subkeys under each vendor; every key has a string, a dword and
        // a blob continued over two lines.
        out += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor" + QByteArray::number(i / 50) + "\\Product\\Sub" + n +
               "]\r\n\"Name\"=\"Some value text " + n +
               "\"\r\n\"Count\"=dword:0000002a\r\n"
               "\"Blob\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,\\\r\n  11,12,13,14\r\n\r\n";
    }
    return out;
}

} // namespace

// Every level of a key is one step: 20 000 levels open at once, the deepest
// key and the keys above it.
TEST(Registry, DeepKeyOpensInLinearTime) {
    const int levels = 20000;
    RegistryFile file;
    file.write(deepKeyFile(levels));
    QElapsedTimer clock;
    clock.start();
    vcl::Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(deepKey(levels)));
    EXPECT_EQ(reg.ReadString("Directorio"), "hondo");
    // The halfway key exists only because a deeper key implies it, so it opens but holds no value.
    ASSERT_TRUE(reg.OpenKeyReadOnly(deepKey(levels / 2)));
    EXPECT_FALSE(reg.ValueExists("Directorio"));
    // One level beyond the deepest key does not exist.
    EXPECT_FALSE(reg.OpenKeyReadOnly(deepKey(levels) + "\\N0"));
    // Well above what it takes; a parse that is quadratic in the depth takes
    // minutes and gigabytes here.
    EXPECT_LT(clock.elapsed(), testsupport::TimeBoundMs(10000));
}

// An unchanged file is not parsed again: lookups of a large file cost a
// small part of its first parse, yet a change shows at the next lookup.
TEST(Registry, UnchangedFileIsParsedOnce) {
    RegistryFile file;
    file.write(wideFile(40000)); // about 8 MB
    QElapsedTimer clock;
    clock.start();
    vcl::Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    // The first open includes reading and parsing the whole file.
    const qint64 firstParse = clock.nsecsElapsed();
    clock.restart();
    const int lookups = 50;
    for (int i = 0; i < lookups; ++i) {
        // Every later open of the unchanged file must be much cheaper than that first parse.
        ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
        ASSERT_EQ(reg.ReadString("Directorio"), "C:\\Korvel");
    }
    const qint64 repeated = clock.nsecsElapsed();
    // Parsing at each lookup would take 50 first parses.
    EXPECT_LT(repeated, firstParse * 10) << "first " << firstParse / 1000000 << " ms, " << lookups << " more "
                                         << repeated / 1000000 << " ms";
    // A small, different file must replace the cached parse at the next open.
    file.write(deepKeyFile(3));
    EXPECT_FALSE(reg.OpenKeyReadOnly(kKey));
    EXPECT_TRUE(reg.OpenKeyReadOnly("\\N0\\N1\\N2"));
}

// A rewrite within the same second with the same size is seen, and so is
// one whose modification time was put back (as a copy that keeps times).
TEST(Registry, RewriteOfTheSameSizeIsSeen) {
    RegistryFile file;
    const auto contents = [](const char* value) {
        return QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"" +
               value + "\"\r\n";
    };
    vcl::Registry reg;
    file.write(contents("uno"));
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reg.ReadString("Directorio"), "uno");

    // "uno", "dos" and "tre" have the same length, so every rewrite leaves the file size
    // unchanged.
    file.write(contents("dos"));
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reg.ReadString("Directorio"), "dos");

    // The times taken before the third write are put back after it, so neither size nor
    // modification time shows the change.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(file.path()).constData(), &before), 0);
    file.write(contents("tre"));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // Restores both access and modification time from `before`.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file.path()).constData(), times, 0), 0);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reg.ReadString("Directorio"), "tre");
}

// Only a regular file of at most 64 MB is read, and the open never waits: a
// link leads to what it names, a FIFO or a device is a registry in which no
// key opens, and a file past the limit is not read at all but named in the
// registry error.
TEST(Registry, OnlyARegularFileOfBoundedSizeIsRead) {
    // 64 << 20 is 67108864 bytes, the largest size that is still read.
    const qint64 limite = qint64(64) << 20;
    RegistryFile file;
    QTemporaryDir otra;
    const QString destino = otra.filePath("real.reg");
    const QByteArray ruta = QFile::encodeName(file.path());
    const QByteArray exportado = QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE" + kKey + "]\r\n\"Directorio\"=\"/x\"\r\n";
    // Writes the export and then resizes the file to `size`; the size of the export itself keeps
    // the file as it was written.
    auto escribir = [&](const QString& path, qint64 size) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(exportado);
        ASSERT_TRUE(f.resize(size)); // the zeros after it make no key
    };
    // Opens: the key opens and reads "/x"; NoKey: the open returns false; Refused: the open throws
    // the size error.
    enum class Result { Opens, NoKey, Refused };
    const struct {
        const char* what;
        std::function<void()> make;
        Result result;
    } cases[] = {
        {"link to a regular file",
         [&] {
             escribir(destino, exportado.size());
             // The registry path is a link; the export lives in another directory.
             ASSERT_EQ(::symlink(QFile::encodeName(destino).constData(), ruta.constData()), 0);
         },
         Result::Opens},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", ruta.constData()), 0); }, Result::NoKey},
        {"FIFO with nobody writing", [&] { ASSERT_EQ(::mkfifo(ruta.constData(), 0666), 0); }, Result::NoKey},
        {"exactly at the limit", [&] { escribir(file.path(), limite); }, Result::Opens},
        {"one byte past the limit", [&] { escribir(file.path(), limite + 1); }, Result::Refused},
        {"link to a file past the limit",
         [&] {
             // 16 times the limit; the error must come from the size alone, since reading this
             // much would break the time bound.
             escribir(destino, limite * 16);
             ASSERT_EQ(::symlink(QFile::encodeName(destino).constData(), ruta.constData()), 0);
         },
         Result::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both paths are cleared first, because symlink and mkfifo fail when their path already
        // exists.
        QFile::remove(file.path());
        QFile::remove(destino);
        c.make();
        // Timed per case, so a FIFO with no writer that blocked the open would break the 5-second
        // bound.
        QElapsedTimer reloj;
        reloj.start();
        vcl::Registry reg;
        switch (c.result) {
        case Result::Opens:
            ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
            EXPECT_EQ(reg.ReadString("Directorio"), "/x");
            break;
        case Result::NoKey:
            EXPECT_FALSE(reg.OpenKeyReadOnly(kKey));
            break;
        case Result::Refused:
            try {
                reg.OpenKeyReadOnly(kKey);
                ADD_FAILURE() << "no registry error";
            } catch (const vcl::ERegistryException& e) {
                // The message names the configured path, the link itself, not the file it points
                // to.
                EXPECT_EQ(e.Message(), "Registry file " + file.path() + " is larger than 64 MB; it was not read");
            }
            break;
        }
        EXPECT_LT(reloj.elapsed(), testsupport::TimeBoundMs(5000));
    }
}
