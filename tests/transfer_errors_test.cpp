// Writes that a destination refuses: the message lands in the event, which
// stays pending, and the run goes on; a row that the destination dataset
// itself refuses ends the run without a word.
#include "transfer_fixture.h"

#include "db/clientdataset.h"

#include <set>

using namespace transfer;

namespace {

class TransferErrors : public TransferFixture {
protected:
    // The destination refuses invoices of prefix "EX" and "EY" with a
    // message that holds quotes and a line break, and the deletion of those
    // of prefix "BD".
    void DestinoQueRechaza(const QString& texto = "rechazada") {
        Destino("CREATE OR ALTER EXCEPTION E_RECHAZO 'rechazo';\n"
                "SET TERM ^ ;\n"
                "CREATE OR ALTER TRIGGER FACTURAS_NO_INSERTA FOR FACTURAS_YUX BEFORE INSERT AS BEGIN\n"
                "  IF (NEW.PREF_PRE IN ('EX', 'EY')) THEN\n"
                "    EXCEPTION E_RECHAZO 'Factura ''' || NEW.FACT_NUMERO || ''' " +
                texto +
                "' || ASCII_CHAR(10) || 'segunda linea';\n"
                "END^\n"
                "CREATE OR ALTER TRIGGER FACTURAS_NO_BORRA FOR FACTURAS_YUX BEFORE DELETE AS BEGIN\n"
                "  IF (OLD.PREF_PRE = 'BD') THEN\n"
                "    EXCEPTION E_RECHAZO 'No se borra ''' || OLD.FACT_NUMERO || '''';\n"
                "END^\n"
                "SET TERM ; ^\n");
    }

    QStringList ClientesDestino(const QString& pref) const {
        QStringList list;
        for (const QStringList& row : EnDestino("select FACT_NUMERO || ':' || coalesce(FACT_CLIENTE, '') from "
                                                "FACTURAS_YUX where PREF_PRE = '" +
                                                pref + "' order by FACT_NUMERO"))
            list << row[0];
        return list;
    }
};

} // namespace

// Each refusal in one batch, followed by an event that goes through.
TEST_F(TransferErrors, RefusedWritesLandInTheEventAndTheRunGoesOn) {
    struct Caso {
        const char* que;
        int id;
        QString pref;
        QString oper;
        QStringList enMensaje; // parts of the stored message
        QStringList destino;   // the destination's rows of that prefix afterwards
    };
    const std::vector<Caso> casos = {
        {"check constraint", 1, "CK", "I", {"CK_ITEMS"}, {}},
        {"unique key", 2, "UQ", "I", {"UQ_CODCLI", "X1"}, {"000009:otra"}},
        {"trigger refusing the insertion",
         3,
         "EX",
         "I",
         {"E_RECHAZO", "Factura '000001' rechazada\nsegunda linea"},
         {}},
        // A replacement: the deletion before the insertion stays done.
        {"refused replacement", 4, "EY", "I", {"Factura '000001' rechazada\nsegunda linea"}, {}},
        {"trigger refusing the deletion", 5, "BD", "D", {"E_RECHAZO", "No se borra '000001'"}, {"000001:viejo"}},
    };
    Origen(
        "INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, FACT_CLIENTE, FACT_ITEMS) VALUES ('CK', '000001', 'a', -5);\n"
        "INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, FACT_CLIENTE, FACT_CODCLI) VALUES ('UQ', '000001', 'b', "
        "'X1');\n" +
        FacturaSql("EX", "000001", "c") + FacturaSql("EY", "000001", "d") + FacturaSql("OK", "000001", "bien") +
        EventoSql({.id = 1, .pref = "CK", .horareg = "08:00:01"}) +
        EventoSql({.id = 2, .pref = "UQ", .horareg = "08:00:02"}) +
        EventoSql({.id = 3, .pref = "EX", .horareg = "08:00:03", .error = "mensaje anterior"}) +
        EventoSql({.id = 4, .pref = "EY", .horareg = "08:00:04"}) +
        EventoSql({.id = 5, .oper = "D", .pref = "BD", .horareg = "08:00:05"}) +
        EventoSql({.id = 6, .pref = "OK", .horareg = "08:00:06"}));
    Destino("ALTER TABLE FACTURAS_YUX ADD CONSTRAINT CK_ITEMS CHECK (FACT_ITEMS IS NULL OR FACT_ITEMS >= 0);\n"
            "ALTER TABLE FACTURAS_YUX ADD CONSTRAINT UQ_CODCLI UNIQUE (FACT_CODCLI);\n"
            "INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, FACT_CLIENTE, FACT_CODCLI) VALUES ('UQ', '000009', "
            "'otra', 'X1');\n" +
            FacturaSql("EY", "000001", "viejo") + FacturaSql("BD", "000001", "viejo"));
    DestinoQueRechaza();
    Preparar();
    const int beeps = vcl::BeepCount();
    Correr();

    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty());
    EXPECT_EQ(vcl::BeepCount() - beeps, int(casos.size()));
    EXPECT_EQ(Pendientes(), (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(ClientesDestino("OK"), QStringList{"000001:bien"});
    EXPECT_EQ(ErrorDe(6), "<null>");
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_FALSE(Mostrado(w->Panel3));

    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const QString mensaje = ErrorDe(c.id);
        for (const QString& parte : c.enMensaje)
            EXPECT_TRUE(mensaje.contains(parte)) << mensaje.toStdString();
        EXPECT_FALSE(mensaje.contains("''")) << mensaje.toStdString();
        EXPECT_FALSE(mensaje.contains("mensaje anterior"));
        EXPECT_EQ(ClientesDestino(c.pref), c.destino);
    }
}

// A later refusal replaces the message; once the event goes through it is
// stamped and keeps the last message.
TEST_F(TransferErrors, LaterRefusalReplacesTheMessageAndSendingKeepsIt) {
    Origen(FacturaSql("EX", "000001", "c") + EventoSql({.id = 1, .pref = "EX"}));
    DestinoQueRechaza("rechazada");
    Preparar();

    Correr();
    const QString primero = ErrorDe(1);
    EXPECT_TRUE(primero.contains("Factura '000001' rechazada\nsegunda linea")) << primero.toStdString();
    Correr();
    EXPECT_EQ(ErrorDe(1), primero); // replaced by the same text, not added to it
    EXPECT_EQ(Pendientes(), QStringList{"1"});

    DestinoQueRechaza("otra vez");
    Correr();
    const QString segundo = ErrorDe(1);
    EXPECT_TRUE(segundo.contains("Factura '000001' otra vez\nsegunda linea")) << segundo.toStdString();
    EXPECT_FALSE(segundo.contains("rechazada"));
    EXPECT_EQ(Pendientes(), QStringList{"1"});

    Destino("DROP TRIGGER FACTURAS_NO_INSERTA;");
    Correr();
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_EQ(ErrorDe(1), segundo);
    EXPECT_EQ(ClientesDestino("EX"), QStringList{"000001:c"});
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

// With "No reintentar errores" an event refused once is left out of the next
// batch, as is every event that carries an error text, an empty one too.
TEST_F(TransferErrors, NoRetryLeavesEventsWithAnErrorTextOut) {
    Origen(FacturaSql("EX", "000001", "c") + EventoSql({.id = 1, .pref = "EX"}) +
           EventoSql({.id = 2, .tipo = 100, .horareg = "08:00:01", .error = ""}) +
           EventoSql({.id = 3, .tipo = 100, .horareg = "08:00:02", .error = "x"}));
    DestinoQueRechaza();
    Preparar();
    w->CkError->setChecked(true);
    Correr();
    EXPECT_TRUE(ErrorDe(1).contains("rechazada"));
    EXPECT_EQ(Pendientes(), (QStringList{"1", "2", "3"}));

    const int beeps = vcl::BeepCount();
    Eventos({{.id = 4, .tipo = 100, .horareg = "08:00:03"}});
    Correr();
    EXPECT_EQ(vcl::BeepCount(), beeps);
    EXPECT_EQ(Pendientes(), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(ErrorDe(2), "");
    EXPECT_EQ(LogResto("ENVIO.TXT"), (QStringList{"1,236,EX000001C", "4,100,FV000001C"}));
}

// A copied row that the destination dataset refuses at post (a NOT NULL
// column that the source leaves empty) is recorded in the event and ends
// the run silently, where it stood.
TEST_F(TransferErrors, RowRefusedAtPostEndsTheRunSilently) {
    Destino("DROP TABLE FACTURAS_YUX;\n"
            "CREATE TABLE FACTURAS_YUX (PREF_PRE VARCHAR(4) NOT NULL, FACT_NUMERO VARCHAR(6) NOT NULL, "
            "FACT_FECHA DATE, FACT_CLIENTE VARCHAR(60) NOT NULL, FACT_CODCLI CHAR(10), FACT_SUBTOTAL NUMERIC(15,2), "
            "FACT_IVA NUMERIC(18,4), FACT_TASA DOUBLE PRECISION, FACT_ITEMS INTEGER, FACT_REGISTRO TIMESTAMP, "
            "FACT_HORA TIME, FACT_NOTAS BLOB SUB_TYPE TEXT);\n");
    Origen(FacturaSql("FV", "000001", std::nullopt) + EventoSql({.id = 1}) +
           EventoSql({.id = 2, .tipo = 100, .horareg = "08:00:01"}));
    Preparar();
    const int beeps = vcl::BeepCount();
    Correr();

    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty());
    EXPECT_EQ(vcl::BeepCount() - beeps, 1);
    const QString mensaje = ErrorDe(1);
    EXPECT_TRUE(mensaje.contains("FACT_CLIENTE")) << mensaje.toStdString();
    // The run ended at that event: the next one was not looked at.
    EXPECT_EQ(Pendientes(), (QStringList{"1", "2"}));
    EXPECT_EQ(LogResto("ENVIO.TXT"), QStringList{"1,236,FV000001C"});
    EXPECT_TRUE(EnDestino("select * from FACTURAS_YUX").empty());
    // Even a silent end leaves the timer running, with Minut's interval.
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_EQ(w->Timer1->Interval(), 60000u);
    EXPECT_TRUE(Mostrado(w->Panel3));
    EXPECT_TRUE(Mostrado(w->Edit1));
}

// The window hooks every provider and client dataset it owns, and each
// hook writes the message whole into the event on which CAuditor stands.
TEST_F(TransferErrors, EveryProviderAndClientDataSetIsHooked) {
    Eventos({{.id = 5}, {.id = 6, .horareg = "08:00:01"}});
    Preparar();
    w->CAuditor->Close();
    w->CAuditor->CommandText = "select * from replica_eventos where RPEV_ID = 5";
    w->CAuditor->Open();
    ASSERT_EQ(w->CAuditorRPEV_ID->AsString(), "5");

    std::set<QString> proveedores, clientes;
    std::function<void(vcl::Component*)> recorrer = [&](vcl::Component* root) {
        for (int i = 0; i < root->ComponentCount(); ++i) {
            vcl::Component* c = root->Components(i);
            recorrer(c);
            if (auto* p = dynamic_cast<db::Provider*>(c)) {
                SCOPED_TRACE(p->Name().toStdString());
                proveedores.insert(p->Name());
                ASSERT_TRUE(bool(p->OnUpdateError));
                const QString texto = "Rechazo de " + p->Name() + " con 'comillas'\r\ny dos líneas";
                db::ResolverResponse respuesta = db::ResolverResponse::rrSkip;
                const int beeps = vcl::BeepCount();
                p->OnUpdateError(p, nullptr, vcl::EDatabaseError(texto), db::UpdateKind::ukInsert, respuesta);
                EXPECT_EQ(respuesta, db::ResolverResponse::rrAbort);
                EXPECT_EQ(vcl::BeepCount(), beeps + 1);
                EXPECT_EQ(ErrorDe(5), texto);
            } else if (auto* cds = dynamic_cast<db::ClientDataSet*>(c)) {
                clientes.insert(cds->Name());
                for (auto* evento : {&cds->OnPostError, &cds->OnEditError, &cds->OnDeleteError}) {
                    SCOPED_TRACE(cds->Name().toStdString());
                    ASSERT_TRUE(bool(*evento));
                    const QString texto = "Field 'X' of " + cds->Name() + " must have a value";
                    db::DataAction accion = db::DataAction::daFail;
                    (*evento)(cds, vcl::EDatabaseError(texto), accion);
                    EXPECT_EQ(accion, db::DataAction::daAbort);
                    EXPECT_EQ(ErrorDe(5), texto);
                }
            }
        }
    };
    recorrer(w);
    EXPECT_EQ(proveedores, (std::set<QString>{"PUltenvio", "PDestinos", "PBorraori", "PConfori", "PAuditor", "PSubemp",
                                              "PDestino", "PBorrar"}));
    EXPECT_EQ(clientes, (std::set<QString>{"CUltenvio", "CDestinos", "CBorraOri", "CConfori", "CAuditor", "CSubemp",
                                           "CDestino", "CBorrar"}));

    // An empty message is stored as an empty text, not a null, so the filter
    // of "No reintentar errores" leaves the event out.
    db::ResolverResponse respuesta = db::ResolverResponse::rrSkip;
    w->PDestino->OnUpdateError(w->PDestino, w->CDestino, vcl::EDatabaseError(""), db::UpdateKind::ukDelete, respuesta);
    EXPECT_EQ(ErrorDe(5), "");
    EXPECT_EQ(ErrorDe(6), "<null>");
    EXPECT_TRUE(presenter.shown.empty());
}

// The walk goes down every component that owns others, at any depth, and
// hooks what it finds there to the main window's handlers; a component that
// owns others is only walked, never hooked itself.
TEST(ConfigurarProviders, HooksProvidersAndClientDataSetsAtEveryDepth) {
    vcl::SetCommandLine({"envioyux"});
    Tfprincipalyux w(nullptr);
    auto* grupo = new vcl::Component(&w, "grupo");
    auto* subgrupo = new vcl::Component(grupo, "subgrupo");
    auto* proveedor = new db::Provider(subgrupo, "PHondo");
    auto* cliente = new db::ClientDataSet(grupo, "CHondo");
    // A client dataset that owns a component is walked, not hooked.
    auto* dueno = new db::ClientDataSet(&w, "CDueno");
    auto* interno = new db::Provider(dueno, "PInterno");
    w.ConfigurarProviders(&w);
    EXPECT_TRUE(bool(proveedor->OnUpdateError));
    EXPECT_TRUE(bool(cliente->OnPostError) && bool(cliente->OnEditError) && bool(cliente->OnDeleteError));
    EXPECT_TRUE(bool(interno->OnUpdateError));
    EXPECT_FALSE(bool(dueno->OnPostError));
}
