// Program start on the command line: sign-in to the general database,
// credentials, server text, company choice and branch list.
#include "QxUtilCrpt/QxUtilCrpt.h"
#include "ctrlaccesoyux/ctrlaccesoyux.h"
#include "grid/lookupcombo.h"
#include "principalyux/principalyux.h"
#include "support/support.h"
#include "vcl/application.h"
#include "vcl/controls.h"
#include "vcl/sysutils.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Each test gets a fresh Site: a general database, company ORI with branch 7 "Bogotá Norte",
// company DST without it, and a registry entry pointing at the install folder.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        // The general database is created first, since the command-line sign-in connects to it
        // before a company is chosen.
        site.createGeneral();
        site.createCompany("ORI", "INSERT INTO SUCURSALES (SUCU_ID, SUCU_NOMBRE) VALUES (7, 'Bogotá Norte');");
        site.createCompany("DST");
        WriteRegistry(site.root() + "/registry.reg",
                      {{"Software\\Tavrin\\KorvelERP2016", {{"Directorio", site.installDir()}}}});
        // Fixed date and time formats keep text built from dates the same on every machine.
        vcl::SetFormatSettings("dd/MM/yyyy", "HH:mm:ss");
        // Leaving the sign-in window sets the terminated flag, so it is cleared here to keep one
        // test's exit from reaching the next.
        vcl::App().ResetTerminated();
    }
    void TearDown() override {
        // fprincipalyux is the global window that start assigns. Tests that never build it delete
        // a null pointer, which does nothing.
        delete fprincipalyux;
        vcl::App().SetOnException({});
    }

    // Creates the main window with the command line given and runs its first
    // activation, as showing it would.
    void start(const QStringList& params) {
        // The program name fills the argv[0] slot, so params become parameters 1 to 4 (server,
        // user, password, company) and an optional fifth.
        vcl::SetCommandLine(QStringList{"envioyux"} + params);
        fprincipalyux = new Tfprincipalyux(nullptr);
        // Guard runs the activation under the application's exception handling, so an error inside
        // it becomes a presented box instead of escaping into the test.
        vcl::App().Guard([] { fprincipalyux->FormActivate(); });
    }

    // Returns the branch combo's texts in order; after a company is chosen "Todas" comes first,
    // followed by that company's branches.
    QStringList agencias() const {
        QStringList items;
        for (int i = 0; i < fprincipalyux->CboAgencia->count(); ++i)
            items << fprincipalyux->CboAgencia->itemText(i);
        return items;
    }

    Site site;
    // Records every box instead of showing one. Most tests expect it to stay empty and print the
    // recorded texts if it does not.
    RecordingPresenter boxes;
};

TEST_F(Startup, CommandLineSignsInChoosesTheCompanyAndListsItsBranches) {
    // The user as typed in lower case: the server takes it, the credentials
    // keep it in upper case.
    const QString user = ServerUser().toLower();
    start({site.serverText(), user, ServerPassword(), "ORI"});
    Tfprincipalyux& w = *fprincipalyux;

    EXPECT_TRUE(w.DbGeneral->Connected());
    // The general database is the server text plus "/datos/general.fdb", the same path as
    // Site::generalPath.
    EXPECT_EQ(w.DbGeneral->DatabaseName, site.serverText() + "/datos/general.fdb");
    EXPECT_EQ(w.DbGeneral->GetParams().Value("User_Name"), user);
    EXPECT_EQ(w.FUsuario, ServerUser().toUpper());
    EXPECT_EQ(w.FServidor, site.serverText());
    // The password is stored encoded: decoding gives back its ANSI bytes, and the stored form
    // differs from them.
    EXPECT_EQ(DecodificarClave(w.FClaveCodificada), vcl::ToAnsi(ServerPassword()));
    EXPECT_NE(w.FClaveCodificada, vcl::ToAnsi(ServerPassword()));
    EXPECT_EQ(w.SerOri1->Text(), site.serverText());
    EXPECT_EQ(w.LCiaOri->KeyValue(), "ORI");
    EXPECT_EQ(w.LCiaOri->Text(), "Compañía Origen");
    // The company database path is built from the server text and the chosen key, here
    // "/datos/ORI/korvel.fdb".
    EXPECT_EQ(w.DbCia->GetParams().Value("Database"), site.serverText() + "/datos/ORI/korvel.fdb");
    EXPECT_EQ(w.DbCia->GetParams().Value("User_Name"), ServerUser().toUpper());
    EXPECT_EQ(w.DbCia->GetParams().Value("password"), ServerPassword());
    const QStringList lista = agencias();
    ASSERT_GE(lista.size(), 2);
    EXPECT_EQ(lista.first(), "Todas");
    EXPECT_TRUE(lista.contains("Bogotá Norte"));
    EXPECT_EQ(w.CboAgencia->currentIndex(), 0);
    // The first run followed at once: it reached its end and re-armed the
    // timer with "Minut" minutes.
    EXPECT_EQ(w.EUltenvio->text(), "Sin envios hasta ahora.");
    // Minut holds "1" by design, so one minute gives 60000 ms in place of the design interval of
    // 1800000 ms.
    EXPECT_EQ(w.Timer1->Interval(), 60000u);
    EXPECT_TRUE(w.Timer1->Enabled());
    EXPECT_FALSE(w.ckreciente->isChecked());
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

TEST_F(Startup, ChoosingAnotherCompanyReconnectsAndRebuildsTheBranchList) {
    start({site.serverText(), ServerUser(), ServerPassword(), "ORI"});
    Tfprincipalyux& w = *fprincipalyux;
    ASSERT_TRUE(agencias().contains("Bogotá Norte"));
    // Setting the key alone reconnects DbCia and rebuilds the branch list, with no list selection
    // involved.
    w.LCiaOri->SetKeyValue("DST");
    EXPECT_EQ(w.DbCia->GetParams().Value("Database"), site.serverText() + "/datos/DST/korvel.fdb");
    EXPECT_TRUE(w.DbCia->Connected());
    // DST has no branch rows, so only "Todas" remains.
    EXPECT_FALSE(agencias().contains("Bogotá Norte"));
    EXPECT_EQ(agencias().first(), "Todas");
}

// A person picks the company from the list: the key follows the row picked
// before the company's database is connected. Typing is a search that
// changes nothing until it names a company.
TEST_F(Startup, PickingACompanyFromTheListConnectsItsDatabase) {
    start({site.serverText(), ServerUser(), ServerPassword(), "ORI"});
    Tfprincipalyux& w = *fprincipalyux;
    int dst = -1;
    for (int i = 0; i < w.LCiaOri->count(); ++i)
        if (w.LCiaOri->itemText(i) == "Distribuidora Ñandú")
            dst = i;
    ASSERT_GE(dst, 0);
    // Changing the row is the same as a person's pick.
    w.LCiaOri->setCurrentIndex(dst);
    EXPECT_EQ(w.LCiaOri->KeyValue(), "DST");
    EXPECT_EQ(w.LCiaOri->Text(), "Distribuidora Ñandú");
    EXPECT_EQ(w.DbCia->GetParams().Value("Database"), site.serverText() + "/datos/DST/korvel.fdb");
    EXPECT_TRUE(w.DbCia->Connected());
    EXPECT_FALSE(agencias().contains("Bogotá Norte"));

    // "Compa" begins a company name but does not name one, so key, text and database stay as they
    // were.
    w.LCiaOri->lineEdit()->setText("Compa");
    EXPECT_EQ(w.LCiaOri->Text(), "Distribuidora Ñandú");
    EXPECT_EQ(w.DbCia->GetParams().Value("Database"), site.serverText() + "/datos/DST/korvel.fdb");
    // The full text of a name selects that company just as picking its row does.
    w.LCiaOri->lineEdit()->setText("Compañía Origen");
    EXPECT_EQ(w.LCiaOri->KeyValue(), "ORI");
    EXPECT_EQ(w.DbCia->GetParams().Value("Database"), site.serverText() + "/datos/ORI/korvel.fdb");
    EXPECT_TRUE(agencias().contains("Bogotá Norte"));
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

TEST_F(Startup, FifthParameterChecksNewestFirst) {
    // Any fifth parameter, here "x", counts; its value is not read.
    start({site.serverText(), ServerUser(), ServerPassword(), "ORI", "x"});
    EXPECT_TRUE(fprincipalyux->ckreciente->isChecked());
}

TEST_F(Startup, WrongPasswordReachesTheHandlerWithAnEmptyUser) {
    start({site.serverText(), ServerUser(), "wrong-password", "ORI"});
    // The activation's error travels like any handler's.
    Tfprincipalyux& w = *fprincipalyux;
    // One box, with the program's own Spanish text, while the server's English message goes to the
    // log.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "El nombre de Usuario o la clave son incorrectas.");
    const QByteArray linea = site.log("ERRORES.TXT");
    // Log lines end in CR LF, so one "\r\n" means one line was written.
    EXPECT_EQ(linea.count("\r\n"), 1) << linea.toStdString();
    // date,time,<empty user>,message
    EXPECT_EQ(linea.split(',').value(2), QByteArray()) << linea.toStdString();
    EXPECT_TRUE(linea.contains("Your user name and password are not defined")) << linea.toStdString();
    EXPECT_FALSE(w.DbGeneral->Connected());
    EXPECT_TRUE(w.FUsuario.isEmpty());
    EXPECT_TRUE(w.SerOri1->Text().isEmpty());
    EXPECT_TRUE(w.FServidor.isEmpty());
    // Never repeated: later activations do nothing.
    w.FormActivate();
    EXPECT_FALSE(w.DbGeneral->Connected());
}

TEST_F(Startup, UnknownCompanyCodeLeavesNoCompanyAndTheRunStopsAtItsCheck) {
    // "XYZ" matches no company, so no key is set and DbCia stays closed. The run still starts,
    // reaches its company check and shows one box. The timer keeps its design interval instead of
    // being re-armed with Minut minutes.
    start({site.serverText(), ServerUser(), ServerPassword(), "XYZ"});
    Tfprincipalyux& w = *fprincipalyux;
    EXPECT_TRUE(w.LCiaOri->Text().isEmpty());
    EXPECT_FALSE(w.DbCia->Connected());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Debe indicar la compañía de origen.");
    EXPECT_EQ(w.Timer1->Interval(), 1800000u);
    EXPECT_TRUE(w.Timer1->Enabled());
}

// Without a company on the command line the first activation shows the
// sign-in window; a sign-in there chooses no company and starts no run.
TEST_F(Startup, WithoutACompanyTheSignInWindowSignsInAndNoRunStarts) {
    // The QPointer turns null once the window is deleted, which lets the test see the window free
    // itself.
    QPointer<Tfaccesoyux> ventana;
    // A zero timer fires inside the event loop that the modal sign-in window runs during
    // activation; by then faccesoyux points at that window.
    QTimer::singleShot(0, [&] {
        ventana = faccesoyux;
        ASSERT_TRUE(ventana);
        ventana->Servidor->setEditText(site.serverText());
        ventana->Tusua->setText(ServerUser().toLower());
        ventana->TClave->setText(ServerPassword());
        ventana->SpeedButton1->click();
    });
    // Parameters 1 to 3 are not read without parameter 4.
    start({"otro-servidor", "nadie", "nada", ""});
    Tfprincipalyux& w = *fprincipalyux;
    // Deleted-later objects only go away when DeferredDelete events are processed, which this
    // forces.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(ventana) << "the window frees itself after a sign-in";
    EXPECT_FALSE(vcl::App().Terminated());
    EXPECT_EQ(w.FServidor, site.serverText());
    EXPECT_EQ(w.FUsuario, ServerUser().toUpper());
    EXPECT_EQ(w.SerOri1->Text(), site.serverText());
    // The company table is opened, so a company can be chosen even though none is selected.
    EXPECT_TRUE(w.TCompania->Active());
    EXPECT_TRUE(w.LCiaOri->Text().isEmpty());
    EXPECT_TRUE(w.EUltenvio->text().isEmpty()) << "no run started";
    EXPECT_EQ(w.Timer1->Interval(), 1800000u);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

TEST_F(Startup, LeavingTheSignInWindowEndsTheProgram) {
    // SpeedButton2 leaves the window; with no parameters at all the activation opens it.
    QTimer::singleShot(0, [] { faccesoyux->SpeedButton2->click(); });
    start({});
    EXPECT_TRUE(vcl::App().Terminated());
    EXPECT_FALSE(fprincipalyux->DbGeneral->Connected());
    EXPECT_TRUE(fprincipalyux->SerOri1->Text().isEmpty());
}

TEST_F(Startup, EveryComponentComesUpWithItsDesignSettings) {
    // The window is built without an activation, so every value checked is a design value.
    vcl::SetCommandLine({"envioyux"});
    fprincipalyux = new Tfprincipalyux(nullptr);
    Tfprincipalyux& w = *fprincipalyux;
    EXPECT_EQ(w.windowTitle(), "Envío de información YUX");
    EXPECT_EQ(w.size(), QSize(581, 246));
    EXPECT_EQ(w.pos(), QPoint(266, 266));
    EXPECT_FALSE(w.DbGeneral->Connected());
    EXPECT_FALSE(w.DbCia->Connected());
    EXPECT_FALSE(w.DBEnvio->Connected());
    EXPECT_TRUE(w.Timer1->Enabled());
    EXPECT_EQ(w.Timer1->Interval(), 1800000u);
    EXPECT_EQ(w.Minut->text(), "1");
    EXPECT_EQ(w.NroOp->text(), "100");
    EXPECT_EQ(w.Label8->text(), "Ultimo error:");
    EXPECT_FALSE(w.ckreciente->isChecked());
    EXPECT_FALSE(w.CkError->isChecked());
    EXPECT_TRUE(w.Panel3->isHidden());
    EXPECT_TRUE(w.Edit1->isHidden());
    EXPECT_TRUE(w.PngSpeedButton1->isEnabled());
    EXPECT_EQ(w.CboAgencia->count(), 0);
    EXPECT_EQ(w.ProgressBar1->Step(), 1);
    // The flag stays set until the first activation runs.
    EXPECT_TRUE(w.FPrimeraActivacion);
    // Connection settings of the company databases, as the dataset layer
    // needs them.
    EXPECT_EQ(w.DbCia->GetParams().Value("SQLDialect"), "3");
    EXPECT_EQ(w.DBEnvio->GetParams().Value("WaitOnLocks"), "True");
}

TEST_F(Startup, InitialConnectionValuesComeFromTheInstallation) {
    // Adds a saved DbCia connection, which the constructor loads as DbCia's starting parameters.
    // DbGeneral has no saved name and DBEnvio no Database entry.
    WriteRegistry(
        site.root() + "/registry.reg",
        {{"Software\\Tavrin\\KorvelERP2016", {{"Directorio", site.installDir()}}},
         {"Software\\envioyux\\Conexiones\\DbCia",
          {{"Database", site.companyPath("ORI")}, {"User_Name", ServerUser()}, {"Password", ServerPassword()}}}});
    vcl::SetCommandLine({"envioyux"});
    fprincipalyux = new Tfprincipalyux(nullptr);
    Tfprincipalyux& w = *fprincipalyux;
    EXPECT_EQ(w.DbCia->GetParams().Value("Database"), site.companyPath("ORI"));
    EXPECT_TRUE(w.DbGeneral->DatabaseName.isEmpty());
    EXPECT_FALSE(w.DBEnvio->GetParams().Has("Database"));
    // A dataset opened before any company is chosen connects with them.
    w.CSubemp->Open();
    EXPECT_TRUE(w.DbCia->Connected());
}

} // namespace
