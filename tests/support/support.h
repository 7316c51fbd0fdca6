#pragma once
// Test support: temporary folders, fixture databases on the Firebird server
// or through the embedded engine, registry files, and a message presenter
// that records the boxes instead of showing them.
#include "vcl/dialogs.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace testsupport {

// Server the tests use: $ENVIOYUX_TEST_HOST (127.0.0.1), $ENVIOYUX_TEST_USER,
// $ENVIOYUX_TEST_PASSWORD (the user that scripts/start-firebird.sh creates).
QString ServerHost();
QString ServerUser();
QString ServerPassword();

// A fresh folder under /tmp that the server's own user can write; removed
// with the object unless $ENVIOYUX_KEEP_TMP is set.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const QString& path() const { return path_; }
    QString file(const QString& name) const { return path_ + "/" + name; }

private:
    QString path_;
};

enum class Engine { Server, Embedded };

// Runs isql-fb on the script (UTF-8 text turned into Windows-1252 bytes);
// throws std::runtime_error with isql's output when it fails.
void RunIsql(const QString& script, const QString& connectPath = {});

// Runs the event loop until done() or the time limit (in ms); false when
// the limit came first.
bool SpinUntil(const std::function<bool()>& done, int limitMs = 3000);

// Creates the database at the local path from the fixture files named (in
// tests/fixtures, without ".sql"), run in order, then `extraSql`.
// Returns the path to connect with: "127.0.0.1:/path" for the server,
// the plain path for the embedded engine.
QString CreateDatabase(const QString& localPath, const QStringList& fixtures, const QString& extraSql = {},
                       Engine engine = Engine::Server);

// Runs SQL on an existing database (connect path as CreateDatabase gives it).
void ExecSql(const QString& connectPath, const QString& sql);

// isql's output of the script run on the database, as the bytes it printed:
// text columns come out as stored, so a test can check the stored bytes
// without going through the dataset layer.
QByteArray IsqlOutput(const QString& connectPath, const QString& sql);

// INSERTs of the source company's replication user and password rows in
// `configuracion` (what the tool connects destinations with).
QString ReplicationUserSql(const QString& user, const QString& password);

// A whole site as the tool sees it, in a TempDir:
//   <root>/datos/general.fdb                general database (fixture "general")
//   <root>/datos/<code>/korvel.fdb          one database per company
//   <root>/install/                         installation directory
//   <root>/registry.reg                     registry file naming it; the
//                                           environment points at it
// serverText() is what the person types as server: "127.0.0.1:<root>" on the
// server, "<root>" with the embedded engine.
class Site {
public:
    explicit Site(Engine engine = Engine::Server);
    ~Site();
    const QString& root() const { return dir_.path(); }
    QString serverText() const;
    QString installDir() const { return root() + "/install"; }
    QString generalPath() const;                    // connect path
    QString companyPath(const QString& code) const; // connect path
    // Creates the general database (fixture "general" plus extra SQL).
    void createGeneral(const QString& extraSql = {});
    // Creates a source company database (fixture "company").
    void createCompany(const QString& code, const QString& extraSql = {});
    // Creates a destination company database (fixture "destination").
    void createDestination(const QString& code, const QString& extraSql = {});
    // Reads a log file of the installation directory (empty when missing).
    QByteArray log(const QString& fileName) const;
    Engine engine() const { return engine_; }

private:
    TempDir dir_;
    Engine engine_;
};

// Writes a registry export file and points $ENVIOYUX_REGISTRY at it.
// keys: "Software\\Tavrin\\KorvelERP2016" -> { "Directorio" -> "/x" }.
void WriteRegistry(const QString& path, const QMap<QString, QMap<QString, QString>>& keys);

struct Shown {
    vcl::MessageKind kind;
    QString title;
    QString text;
};

// Records every box; while installed, ShowMessage returns at once after
// running `whileOpen` (if set) as if the box's own loop ran it.
class RecordingPresenter : public vcl::MessagePresenter {
public:
    RecordingPresenter();
    ~RecordingPresenter() override;
    void Show(vcl::MessageKind kind, const QString& title, const QString& text) override;
    std::vector<Shown> shown;
    std::function<void(const Shown&)> whileOpen;
    QStringList texts() const;
};

// The message of the vcl::EDatabaseError that f raises, or
// "<no EDatabaseError>" when it raises none.
QString ErrorOf(const std::function<void()>& f);

// Rows of a query as text (null as "<null>"), through isql-independent
// means: the dataset layer. Handy for checking databases after a run.
std::vector<QStringList> Rows(const QString& connectPath, const QString& sql);

} // namespace testsupport
