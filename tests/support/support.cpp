/*
 * Builds the on-disk installation and Firebird databases the tests run against, plus helpers to
 * inspect them. Each database is made by writing SQL to a temporary script and running isql-fb on
 * it, either through the server at ServerHost or, for a plain path, with the embedded engine.
 * IsRemote picks the credentials for a path, both for isql and for Rows' own connection. Site lays
 * out one installation under root(): the general database at datos/general.fdb, each company at
 * datos/<code>/korvel.fdb, and a registry file whose absolute path WriteRegistry publishes in
 * ENVIOYUX_REGISTRY. RecordingPresenter stands in as the message presenter for its lifetime and
 * keeps every box shown.
 */
#include "support/support.h"

#include "db/connection.h"
#include "vcl/exceptions.h"
#include "vcl/sysutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

// An unset variable and one set to empty text both yield the fallback.
QString Env(const char* name, const char* fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

// "host:/path" goes to the server; a plain path opens with the embedded engine.
bool IsRemote(const QString& connectPath) {
    const int colon = connectPath.indexOf(':');
    const int slash = connectPath.indexOf('/');
    return colon > 0 && (slash < 0 || colon < slash);
}

// Doubles embedded quotes before wrapping, so O'Neil becomes 'O''Neil'.
QString SqlText(const QString& text) {
    QString quoted = text;
    quoted.replace("'", "''");
    return "'" + quoted + "'";
}

// Creates every missing folder of the path open to all: the server runs as
// its own user and must create database files in them.
void MakeDirs(const QString& dir) {
    // Walks the absolute, cleaned path one component at a time from the root, skipping folders
    // that already exist.
    const QString clean = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    const QStringList parts = clean.split('/', Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += "/" + part;
        if (QFileInfo::exists(current))
            continue;
        // A failed mkdir is tolerated when the folder exists by then. The chmod that follows is
        // needed because mkdir's 0777 is reduced by the umask.
        if (::mkdir(QFile::encodeName(current).constData(), 0777) != 0 && !QFileInfo::exists(current))
            throw std::runtime_error("cannot create folder " + current.toStdString());
        ::chmod(QFile::encodeName(current).constData(), 0777);
    }
}

QByteArray RunIsqlProcess(const QString& script, const QString& connectPath) {
    // From a file, not stdin: isql's line editor drops every byte above 127
    // that it reads from a pipe, and the fixtures are full of them.
    QTemporaryFile file(QDir::tempPath() + "/envioyux-isql-XXXXXX.sql");
    if (!file.open())
        throw std::runtime_error("cannot write an isql script");
    // The script goes out as ANSI bytes, matching databases created with character set NONE. It
    // always ends in a newline, so the last statement is a complete line.
    QByteArray input = vcl::ToAnsi(script);
    if (!input.endsWith('\n'))
        input += '\n';
    file.write(input);
    file.close();
    // -q keeps isql quiet, -b makes it stop at the first error, and -i reads the script file.
    QStringList args{"-q", "-b", "-i", file.fileName()};
    // An empty connectPath means the script creates its own database, so no connection arguments
    // are added.
    if (!connectPath.isEmpty()) {
        if (IsRemote(connectPath))
            args << "-user" << ServerUser() << "-password" << ServerPassword();
        else
            args << "-user"
                 << "SYSDBA";
        args << connectPath;
    }
    QProcess isql;
    // Merging stderr into stdout puts error text in the same output that is searched for
    // "Statement failed" and quoted in the exception.
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start("isql-fb", args);
    if (!isql.waitForStarted(30000))
        throw std::runtime_error("isql-fb does not start: " + isql.errorString().toStdString());
    // Closing stdin keeps isql from waiting for input that never comes.
    isql.closeWriteChannel();
    if (!isql.waitForFinished(300000)) {
        // After the five-minute limit the process is killed and reaped before the throw.
        isql.kill();
        isql.waitForFinished();
        throw std::runtime_error("isql-fb did not finish");
    }
    const QByteArray output = isql.readAll();
    // A run fails on a crash, a nonzero exit code, or a "Statement failed" in the output even when
    // the exit code is 0.
    if (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0 || output.contains("Statement failed")) {
        throw std::runtime_error(("isql-fb failed on " +
                                  (connectPath.isEmpty() ? QString("a new database") : connectPath) + ":\n" +
                                  vcl::FromAnsi(output))
                                     .toStdString());
    }
    return output;
}

} // namespace

QString ServerHost() { return Env("ENVIOYUX_TEST_HOST", "127.0.0.1"); }
QString ServerUser() { return Env("ENVIOYUX_TEST_USER", "ENVIOYUX_TEST"); }
QString ServerPassword() { return Env("ENVIOYUX_TEST_PASSWORD", "envio2026"); }

TempDir::TempDir() {
    // mkdtemp fills in the XXXXXX in place. Opening the folder to everyone lets the server,
    // running as its own user, write database files in it.
    QByteArray pattern = "/tmp/envioyux-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    ::chmod(pattern.constData(), 0777);
    path_ = QFile::decodeName(pattern);
}

TempDir::~TempDir() {
    // Setting ENVIOYUX_KEEP_TMP leaves the tree on disk for inspection.
    if (qEnvironmentVariableIsEmpty("ENVIOYUX_KEEP_TMP"))
        QDir(path_).removeRecursively();
}

void RunIsql(const QString& script, const QString& connectPath) { RunIsqlProcess(script, connectPath); }

QByteArray IsqlOutput(const QString& connectPath, const QString& sql) { return RunIsqlProcess(sql, connectPath); }

// The folder is made first, then one script runs: dialect 3, CREATE DATABASE, each fixture in the
// given order, extraSql, and a final COMMIT. The returned path carries the "host:" prefix for the
// server engine and is the one to connect with later.
QString CreateDatabase(const QString& localPath, const QStringList& fixtures, const QString& extraSql, Engine engine) {
    const QString absolute = QFileInfo(localPath).absoluteFilePath();
    MakeDirs(QFileInfo(absolute).path());

    const QString connectPath = engine == Engine::Server ? ServerHost() + ":" + absolute : absolute;
    QString script = "SET SQL DIALECT 3;\n";
    if (engine == Engine::Server)
        script += "CREATE DATABASE " + SqlText(connectPath) + " USER " + SqlText(ServerUser()) + " PASSWORD " +
                  SqlText(ServerPassword()) + " DEFAULT CHARACTER SET NONE;\n";
    else
        script += "CREATE DATABASE " + SqlText(connectPath) + " USER 'SYSDBA' DEFAULT CHARACTER SET NONE;\n";

    for (const QString& name : fixtures) {
        QFile file(QStringLiteral(ENVIOYUX_FIXTURES) + "/" + name + ".sql");
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("missing fixture " + file.fileName().toStdString());
        script += QString::fromUtf8(file.readAll()) + "\n";
    }
    if (!extraSql.isEmpty())
        script += extraSql + "\n";
    script += "COMMIT;\n";
    RunIsqlProcess(script, {});
    return connectPath;
}

// Only vcl::EDatabaseError is caught; any other exception propagates. The marker text lets a
// test's equality check fail readably when no error is raised.
QString ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const vcl::EDatabaseError& e) {
        return e.Message();
    }
    return QStringLiteral("<no EDatabaseError>");
}

// The appended COMMIT makes the statements persist after isql exits.
void ExecSql(const QString& connectPath, const QString& sql) { RunIsqlProcess(sql + "\nCOMMIT;\n", connectPath); }

// Yields two configuracion rows under INVENTARIO/ARTICULOS, one holding the user and one the
// password, each value quoted through SqlText.
QString ReplicationUserSql(const QString& user, const QString& password) {
    const QString insert = "INSERT INTO configuracion (CONF_MODULO, CONF_CATEGORIA, CONF_PROPIEDAD, CONF_VALOR) "
                           "VALUES ('INVENTARIO', 'ARTICULOS', %1, %2);\n";
    return insert.arg(SqlText("NOMBRE DE USUARIO PARA REPLICACION DE ARTICULOS"), SqlText(user)) +
           insert.arg(SqlText("CLAVE DE USUARIO PARA REPLICACION DE ARTICULOS"), SqlText(password));
}

// The install folder must exist before the registry entry that points at it is written.
Site::Site(Engine engine) : engine_(engine) {
    MakeDirs(installDir());
    WriteRegistry(root() + "/registry.reg", {{"Software\\Tavrin\\KorvelERP2016", {{"Directorio", installDir()}}}});
}

Site::~Site() = default;

// With the server engine this is "host:root", otherwise just root. generalPath and companyPath
// append to it, so they match what the program builds from the same text.
QString Site::serverText() const { return engine_ == Engine::Server ? ServerHost() + ":" + root() : root(); }

QString Site::generalPath() const { return serverText() + "/datos/general.fdb"; }

QString Site::companyPath(const QString& code) const { return serverText() + "/datos/" + code + "/korvel.fdb"; }

void Site::createGeneral(const QString& extraSql) {
    CreateDatabase(root() + "/datos/general.fdb", {"general"}, extraSql, engine_);
}

void Site::createCompany(const QString& code, const QString& extraSql) {
    CreateDatabase(root() + "/datos/" + code + "/korvel.fdb", {"company", "facturas"}, extraSql, engine_);
}

void Site::createDestination(const QString& code, const QString& extraSql) {
    CreateDatabase(root() + "/datos/" + code + "/korvel.fdb", {"destination", "facturas"}, extraSql, engine_);
}

// A log that was never written reads as an empty array rather than an error.
QByteArray Site::log(const QString& fileName) const {
    QFile file(installDir() + "/" + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Writes a .reg-format file. Leading backslashes are dropped from key names, and a key without a
// HKEY_ root goes under HKEY_LOCAL_MACHINE, so "Software\X" becomes
// [HKEY_LOCAL_MACHINE\Software\X]. Values are quoted with backslashes and quotes escaped, and QMap
// writes keys in sorted order. The environment variable is overwritten, so the last file written
// is the one in effect.
void WriteRegistry(const QString& path, const QMap<QString, QMap<QString, QString>>& keys) {
    auto escape = [](QString text) {
        text.replace("\\", "\\\\");
        text.replace("\"", "\\\"");
        return text;
    };
    QString text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (auto key = keys.begin(); key != keys.end(); ++key) {
        QString name = key.key();
        while (name.startsWith('\\'))
            name.remove(0, 1);
        if (!name.startsWith("HKEY_", Qt::CaseInsensitive))
            name = "HKEY_LOCAL_MACHINE\\" + name;
        text += "[" + name + "]\r\n";
        for (auto value = key.value().begin(); value != key.value().end(); ++value)
            text += "\"" + escape(value.key()) + "\"=\"" + escape(value.value()) + "\"\r\n";
        text += "\r\n";
    }
    MakeDirs(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(text.toUtf8());
    file.close();
    ::setenv("ENVIOYUX_REGISTRY", QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData(), 1);
}

// The destructor clears the presenter again, so at most one recorder is active at a time.
RecordingPresenter::RecordingPresenter() { vcl::SetMessagePresenter(this); }

RecordingPresenter::~RecordingPresenter() { vcl::SetMessagePresenter(nullptr); }

void RecordingPresenter::Show(vcl::MessageKind kind, const QString& title, const QString& text) {
    const Shown box{kind, title, text};
    shown.push_back(box);
    // A copy: what runs while the box is open may show further boxes.
    if (whileOpen)
        whileOpen(box);
}

QStringList RecordingPresenter::texts() const {
    QStringList list;
    for (const Shown& box : shown)
        list << box.text;
    return list;
}

// Opens a separate connection with the same credential rule as isql and closes it before
// converting. NULL values come back as "<null>" so they differ from empty text.
std::vector<QStringList> Rows(const QString& connectPath, const QString& sql) {
    db::SQLConnection connection;
    connection.GetParams().Set("Database", connectPath);
    if (IsRemote(connectPath)) {
        connection.GetParams().Set("User_Name", ServerUser());
        connection.GetParams().Set("Password", ServerPassword());
    } else {
        connection.GetParams().Set("User_Name", "SYSDBA");
    }
    connection.Open();
    const db::ResultSet result = connection.Execute(sql);
    connection.Close();
    std::vector<QStringList> rows;
    for (const auto& row : result.rows) {
        QStringList texts;
        for (const db::Value& value : row)
            texts << (value.isNull() ? QStringLiteral("<null>") : value.toString());
        rows.push_back(texts);
    }
    return rows;
}

// Checks done before each pass, so a condition already true returns at once. Each pass processes
// events for at most 5 ms, and the function gives false only after limitMs has passed.
bool SpinUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace testsupport
