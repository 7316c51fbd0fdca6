#include "vcl/exceptions.h"
#include "vcl/registry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

const char* const kKey = "\\Software\\Tavrin\\KorvelERP2016";
const char* const kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

QByteArray utf16File(const QString& text) {
    return QByteArray("\xFF\xFE", 2) +
           QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Points the registry at a real file for the life of the object.
class RegistryFile {
public:
    RegistryFile() : path_(dir_.filePath("registry.reg")) { qputenv("ENVIOYUX_REGISTRY", path_.toUtf8()); }
    ~RegistryFile() { qunsetenv("ENVIOYUX_REGISTRY"); }
    void write(const QByteArray& bytes) {
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    const QString& path() const { return path_; }

private:
    QTemporaryDir dir_;
    QString path_;
};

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
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n@=\"por omision\"\r\n",
         kKey, "", Outcome::Text, "por omision"},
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
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Otro\"=\"x\"\r\n",
         kKey, "Directorio", Outcome::Text, ""},
        {"deleted value is missing",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"x\"\r\n"
                               "\"Directorio\"=-\r\n",
         kKey, "Directorio", Outcome::Text, ""},
        {"commented value is missing",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n;\"Directorio\"=\"x\"\r\n",
         kKey, "Directorio", Outcome::Text, ""},
        {"a key implies the keys above it",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n",
         "\\Software\\Tavrin", "Directorio", Outcome::Text, ""},
        {"dword is not a string",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=dword:0000002a\r\n",
         kKey, "Directorio", Outcome::Raises, "Invalid data type for 'Directorio'"},
        {"binary is not a string",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=hex:43,3a\r\n",
         kKey, "Directorio", Outcome::Raises, "Invalid data type for 'Directorio'"},
        {"multi-string is not a string",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n"
                               "\"Directorio\"=hex(7):43,00,00,00,00,00\r\n",
         kKey, "Directorio", Outcome::Raises, "Invalid data type for 'Directorio'"},
        {"key of another root",
         QByteArray(kHeader) + "[HKEY_CURRENT_USER\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"x\"\r\n",
         kKey, "Directorio", Outcome::NoKey, ""},
        {"deleted key",
         QByteArray(kHeader) + "[-HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n",
         kKey, "Directorio", Outcome::NoKey, ""},
        {"other key only",
         QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2015]\r\n\"Directorio\"=\"x\"\r\n",
         kKey, "Directorio", Outcome::NoKey, ""},
        {"no header line",
         "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"x\"\r\n",
         kKey, "Directorio", Outcome::NoKey, ""},
    };
    RegistryFile file;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file.write(c.file);
        vcl::Registry reg;
        const bool opened = reg.OpenKeyReadOnly(c.key);
        ASSERT_EQ(opened, c.outcome != Outcome::NoKey);
        if (c.outcome == Outcome::Text) {
            EXPECT_EQ(reg.ReadString(c.value), c.expected);
        } else if (c.outcome == Outcome::Raises) {
            EXPECT_TRUE(reg.ValueExists(c.value));
            try {
                reg.ReadString(c.value);
                ADD_FAILURE() << "no error";
            } catch (const vcl::ERegistryException& e) {
                EXPECT_EQ(e.Message(), c.expected);
            }
        }
        reg.CloseKey();
    }
}

TEST(Registry, ParsesEveryKindWithItsBytes) {
    const vcl::RegistryHive hive = vcl::ParseRegistryExport(
        QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\X]\r\n"
                              "\"s\"=\"ab\"\r\n"
                              "\"d\"=dword:0102030a\r\n"
                              "\"b\"=hex:00,ff,\\\r\n    10\r\n"
                              "\"q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
                              "\"o\"=hex(5):00,00,00,01\r\n");
    const auto found = hive.Find("SOFTWARE\\x");
    ASSERT_TRUE(found.has_value());
    auto v = *found;
    EXPECT_EQ(v["s"].kind, vcl::RegValueKind::String);
    EXPECT_EQ(v["d"].kind, vcl::RegValueKind::DWord);
    EXPECT_EQ(v["d"].data, QByteArray("\x0a\x03\x02\x01", 4));
    EXPECT_EQ(v["b"].kind, vcl::RegValueKind::Binary);
    EXPECT_EQ(v["b"].data, QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(v["q"].kind, vcl::RegValueKind::QWord);
    EXPECT_EQ(v["o"].kind, vcl::RegValueKind::Other);
}

TEST(Registry, MissingFileOpensNoKey) {
    RegistryFile file; // never written
    vcl::Registry reg;
    EXPECT_FALSE(reg.OpenKeyReadOnly(kKey));
    EXPECT_FALSE(reg.ValueExists("Directorio"));
    EXPECT_EQ(reg.ReadString("Directorio"), "");
}

TEST(Registry, FileIsReadAnewAtEveryOpen) {
    RegistryFile file;
    EXPECT_EQ(vcl::Registry::FilePath(), file.path());
    vcl::Registry reg;
    file.write(QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"uno\"\r\n");
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reg.ReadString("Directorio"), "uno");
    file.write(QByteArray(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=\"dos\"\r\n");
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reg.ReadString("Directorio"), "dos");
    QFile::remove(file.path());
    EXPECT_FALSE(reg.OpenKeyReadOnly(kKey));
}

TEST(Registry, DefaultPathWithoutEnvironment) {
    qunsetenv("ENVIOYUX_REGISTRY");
    EXPECT_EQ(vcl::Registry::FilePath(), "/etc/envioyux/registry.reg");
}
