// The copy of an invoice row at its edges: amounts that a conversion or the
// destination column cannot hold, empty columns against the destination's
// defaults, destination tables whose columns stand in another order, and a
// destination message longer than the event's error column.
#include "transfer_fixture.h"

#include "db/connection.h"

#include <QFile>

using namespace transfer;

namespace {

class TransferCopy : public TransferFixture {
protected:
    // The invoice table of one side rebuilt with the given columns after
    // the prefix and the number.
    static QString Tabla(const QString& columnas) {
        return "DROP TABLE FACTURAS_YUX;\n"
               "CREATE TABLE FACTURAS_YUX (PREF_PRE VARCHAR(4) NOT NULL, FACT_NUMERO VARCHAR(6) NOT NULL, " +
               columnas + ");\n";
    }

    // What a run ended by an exception leaves: the handler's message and
    // its ERRORES.TXT line.
    void EsperarError(const QString& mensaje) {
        EXPECT_EQ(presenter.texts(), QStringList{"Se presento el siguiente error: " + mensaje});
        EXPECT_EQ(LogResto("ERRORES.TXT").value(0), testsupport::ServerUser().toUpper() + "," + mensaje);
    }

    int Filas(const QString& numero) const {
        return EnDestino("select count(*) from FACTURAS_YUX where FACT_NUMERO = '" + numero + "'")[0][0].toInt();
    }
};

} // namespace

// Each amount at the last value its conversion holds arrives exactly; one
// step beyond, the copy raises the overflow error, naming the invoice and
// the column, nothing reaches the destination and the event stays pending
// with that message. The overflowing events are
// taken one run each, in order, stamped by hand once looked at.
TEST_F(TransferCopy, AmountsBeyondTheirRangeRaiseOverflowAndWriteNothing) {
    struct Caso {
        const char* columna;
        const char* origen;   // column type at the source
        const char* destino;  // column type at the destination
        const char* limite;   // the last value that goes through
        const char* leido;    // that value as the destination reads it back
        const char* excedido; // one that does not
    };
    const std::vector<Caso> casos = {
        {"V_DEC183", "DECIMAL(18,3)", "DECIMAL(18,3)", "922337203685477.580", "922337203685477.580",
         "1000000000000000"},
        {"V_NUM182", "NUMERIC(18,2)", "NUMERIC(18,2)", "-922337203685477.58", "-922337203685477.58",
         "-922337203685477.59"},
        {"V_A_NUM188", "NUMERIC(18,2)", "NUMERIC(18,8)", "92233720368.54", "92233720368.54000000", "100000000000"},
        {"V_BIGINT_A_NUM", "BIGINT", "NUMERIC(18,4)", "922337203685477", "922337203685477.0000", "1000000000000000"},
        {"V_DOUBLE_A_NUM", "DOUBLE PRECISION", "NUMERIC(18,4)", "-123456789012.125", "-123456789012.1250", "1e20"},
        // The column's own storage: NUMERIC(9,2) holds 32 bits.
        {"V_A_NUM92", "NUMERIC(18,2)", "NUMERIC(9,2)", "21474836.47", "21474836.47", "21474836.48"},
        {"V_BIGINT_A_INT", "BIGINT", "INTEGER", "-2147483648", "-2147483648", "-2147483649"},
        {"V_DOUBLE_A_BIGINT", "DOUBLE PRECISION", "BIGINT", "-9.0e18", "-9000000000000000000", "1e19"},
    };
    QStringList enOrigen, enDestino, nombres;
    for (const Caso& c : casos) {
        enOrigen << QString(c.columna) + " " + c.origen;
        enDestino << QString(c.columna) + " " + c.destino;
        nombres << c.columna;
    }
    QString origen = Tabla(enOrigen.join(", "));
    QStringList limites;
    for (const Caso& c : casos)
        limites << c.limite;
    origen += "INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, " + nombres.join(", ") + ") VALUES ('FV', '000000', " +
              limites.join(", ") + ");\n" + EventoSql({.id = 100, .numero = "000000"});
    for (size_t i = 0; i < casos.size(); ++i) {
        const QString numero = QString::number(i + 1).rightJustified(6, '0');
        origen += QString("INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, %1) VALUES ('FV', '%2', %3);\n")
                      .arg(casos[i].columna, numero, casos[i].excedido) +
                  EventoSql({.id = int(i) + 1, .numero = numero, .horareg = QTime(9, 0).addSecs(int(i)).toString()});
    }
    Origen(origen);
    Destino(Tabla(enDestino.join(", ")));
    Preparar();

    for (size_t i = 0; i < casos.size(); ++i) {
        SCOPED_TRACE(casos[i].columna);
        const QString numero = QString::number(i + 1).rightJustified(6, '0');
        presenter.shown.clear();
        Correr();
        // The message names the invoice and the column, and the event keeps it.
        const QString mensaje = "Factura FV " + numero + ", columna " + casos[i].columna + ": Integer overflow";
        EsperarError(mensaje);
        EXPECT_EQ(Filas(numero), 0);
        EXPECT_EQ(Pendientes().value(0), QString::number(i + 1));
        EXPECT_EQ(ErrorDe(int(i) + 1), mensaje);
        Origen(QString("UPDATE replica_eventos SET RPEV_FECREP = CURRENT_DATE WHERE RPEV_ID = %1;").arg(i + 1));
        QFile::remove(site.installDir() + "/ERRORES.TXT");
    }
    EXPECT_TRUE(Pendientes().isEmpty());

    // The values at the limits, as the server prints them.
    QStringList textos;
    for (const QString& n : nombres)
        textos << "CAST(" + n + " AS VARCHAR(40))";
    const auto leidos = EnDestino("select " + textos.join(", ") + " from FACTURAS_YUX");
    ASSERT_EQ(leidos.size(), 1u);
    for (size_t i = 0; i < casos.size(); ++i)
        EXPECT_EQ(leidos[0].value(int(i)), casos[i].leido) << casos[i].columna;
}

// A column left empty at the source arrives empty, whatever default the
// destination declares for it; scaled numbers keep taking 0 for empty.
TEST_F(TransferCopy, EmptyColumnsArriveEmptyNotAsTheDestinationsDefaults) {
    Destino(Tabla("FACT_FECHA DATE DEFAULT '2000-01-01', FACT_CLIENTE VARCHAR(60) DEFAULT 'DEF', "
                  "FACT_CODCLI CHAR(10) DEFAULT 'DEF', FACT_SUBTOTAL NUMERIC(15,2) DEFAULT 5, "
                  "FACT_IVA NUMERIC(18,4) DEFAULT 5, FACT_TASA DOUBLE PRECISION DEFAULT 1.5, "
                  "FACT_ITEMS INTEGER DEFAULT 77, FACT_REGISTRO TIMESTAMP DEFAULT '2000-01-01 10:00:00', "
                  "FACT_HORA TIME DEFAULT '10:00:00', FACT_NOTAS BLOB SUB_TYPE TEXT DEFAULT 'DEF'"));
    Origen("INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO) VALUES ('FV', '000001');\n" +
           FacturaSql("FV", "000002", "lleno", 3) + EventoSql({.id = 1, .numero = "000001"}) +
           EventoSql({.id = 2, .numero = "000002", .horareg = "08:00:01"}));
    Preparar();
    Correr();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_EQ(EnDestino("select FACT_NUMERO, FACT_FECHA is null, FACT_CLIENTE is null, FACT_CODCLI is null, "
                        "FACT_TASA is null, FACT_ITEMS is null, FACT_REGISTRO is null, FACT_HORA is null, "
                        "FACT_NOTAS is null, CAST(FACT_SUBTOTAL AS VARCHAR(20)), CAST(FACT_IVA AS VARCHAR(20)) "
                        "from FACTURAS_YUX order by FACT_NUMERO"),
              (std::vector<QStringList>{
                  {"000001", "True", "True", "True", "True", "True", "True", "True", "True", "0.00", "0.0000"},
                  {"000002", "True", "False", "True", "True", "False", "True", "True", "True", "0.00", "0.0000"}}));
    EXPECT_EQ(EnDestino("select FACT_CLIENTE, FACT_ITEMS from FACTURAS_YUX where FACT_NUMERO = '000002'"),
              (std::vector<QStringList>{{"lleno", "3"}}));
}

// Destinations whose invoice table differs from the source's, sent in one
// run through the same connection one after another: columns in another
// order and a middle column missing are copied by name, a table that ends
// early by position; every column receives the source's value of its name.
TEST_F(TransferCopy, ColumnsInAnotherOrderAreCopiedByName) {
    struct Caso {
        QString compania;
        QString columnas; // the destination's table
    };
    const std::vector<Caso> casos = {
        {"DSA", "FACT_IVA NUMERIC(18,4), FACT_SUBTOTAL NUMERIC(15,2), FACT_TASA DOUBLE PRECISION, "
                "FACT_NOTAS BLOB SUB_TYPE TEXT, FACT_CLIENTE VARCHAR(60), FACT_ITEMS INTEGER, FACT_FECHA DATE, "
                "FACT_CODCLI CHAR(10), FACT_HORA TIME, FACT_REGISTRO TIMESTAMP"},
        {"DSB", "FACT_FECHA DATE, FACT_CLIENTE VARCHAR(60), FACT_CODCLI CHAR(10), FACT_SUBTOTAL NUMERIC(15,2), "
                "FACT_IVA NUMERIC(18,4), FACT_ITEMS INTEGER, FACT_REGISTRO TIMESTAMP, FACT_HORA TIME, "
                "FACT_NOTAS BLOB SUB_TYPE TEXT"},
        {"DSC", "FACT_FECHA DATE, FACT_CLIENTE VARCHAR(60), FACT_CODCLI CHAR(10), FACT_SUBTOTAL NUMERIC(15,2), "
                "FACT_IVA NUMERIC(18,4)"},
        {"DST", {}}, // the source's own layout
    };
    QString origen = "INSERT INTO FACTURAS_YUX VALUES ('FV', '000001', '2024-02-29', 'Núñez', 'C1', 12.34, 56.7891, "
                     "0.25, 9, '2024-02-29 10:11:12', '13:14:15', 'notas');\n";
    int id = 1;
    for (const Caso& c : casos) {
        if (!c.columnas.isEmpty()) {
            origen += ReplicaCompaniaSql(c.compania, site.serverText());
            site.createDestination(c.compania, Tabla(c.columnas));
        }
        origen += EventoSql({.id = id++, .compania = c.compania});
    }
    Origen(origen);
    Preparar();
    Correr();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());

    // Each column with the text the server makes of it.
    const std::vector<std::pair<QString, QString>> todas = {{"FACT_FECHA", "FACT_FECHA"},
                                                            {"FACT_CLIENTE", "FACT_CLIENTE"},
                                                            {"FACT_CODCLI", "FACT_CODCLI"},
                                                            {"FACT_SUBTOTAL", "CAST(FACT_SUBTOTAL AS VARCHAR(20))"},
                                                            {"FACT_IVA", "CAST(FACT_IVA AS VARCHAR(20))"},
                                                            {"FACT_TASA", "CAST(FACT_TASA AS VARCHAR(30))"},
                                                            {"FACT_ITEMS", "FACT_ITEMS"},
                                                            {"FACT_REGISTRO", "CAST(FACT_REGISTRO AS VARCHAR(30))"},
                                                            {"FACT_HORA", "CAST(FACT_HORA AS VARCHAR(20))"},
                                                            {"FACT_NOTAS", "CAST(FACT_NOTAS AS VARCHAR(20))"}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.compania.toStdString());
        QStringList columnas;
        for (const auto& [nombre, texto] : todas)
            if (c.columnas.isEmpty() || c.columnas.contains(nombre + " "))
                columnas << texto;
        const QString consulta = "select PREF_PRE, FACT_NUMERO, " + columnas.join(", ") + " from FACTURAS_YUX";
        const auto esperado = EnOrigen(consulta);
        ASSERT_EQ(esperado.size(), 1u);
        EXPECT_EQ(testsupport::Rows(site.companyPath(c.compania), consulta), esperado);
    }
}

// A destination column that the source lacks stops the copy with a message
// that names it and the invoice: nothing is written and the event stays
// pending with that message.
TEST_F(TransferCopy, DestinationColumnMissingAtTheSourceIsRefusedByName) {
    Destino("ALTER TABLE FACTURAS_YUX ADD FACT_VENDEDOR VARCHAR(10);\n"
            "ALTER TABLE FACTURAS_YUX ALTER FACT_VENDEDOR POSITION 3;\n");
    Origen(FacturaSql("FV", "000001", "uno") + EventoSql({.id = 1}));
    Preparar();
    Correr();
    const QString mensaje =
        "Factura FV 000001: La columna FACT_VENDEDOR de FACTURAS_YUX del destino no existe en el origen";
    EsperarError(mensaje);
    EXPECT_EQ(Filas("000001"), 0);
    EXPECT_EQ(Pendientes(), QStringList{"1"});
    EXPECT_EQ(ErrorDe(1), mensaje);
}

// A destination message longer than the event's error column is stored cut
// to the column's declared size, whatever that size is, and the run goes
// on with the next event.
TEST_F(TransferCopy, LongRefusalIsStoredCutToTheErrorColumn) {
    Destino("CREATE EXCEPTION E_LARGA 'larga';\n"
            "SET TERM ^ ;\n"
            "CREATE TRIGGER FACTURAS_LARGA FOR FACTURAS_YUX BEFORE INSERT AS BEGIN\n"
            "  EXCEPTION E_LARGA 'Factura ' || LPAD('', 3000, 'ab''c');\n"
            "END^\n"
            "SET TERM ; ^\n");
    // The message as the destination gives it to the tool.
    db::SQLConnection destino;
    ConComoUsuarioDelServidor(destino, dst());
    destino.Open();
    const QString mensaje = testsupport::ErrorOf(
        [&] { destino.Execute("INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO) VALUES ('FV', '000001')"); });
    destino.Close();
    ASSERT_TRUE(mensaje.contains("Factura ab'cab'c")) << mensaje.toStdString();

    Origen(FacturaSql("FV", "000001", "uno"));
    int id = 1;
    for (int tamano : {1000, 300}) {
        SCOPED_TRACE(tamano);
        ASSERT_GT(mensaje.size(), tamano);
        Origen(QString("ALTER TABLE replica_eventos DROP RPEV_ERROR;\n"
                       "ALTER TABLE replica_eventos ADD RPEV_ERROR VARCHAR(%1);\n")
                   .arg(tamano) +
               EventoSql({.id = id}) + EventoSql({.id = id + 1, .tipo = 100, .horareg = "08:00:01"}));
        // The column changes while the tool is not attached: before the
        // first run, and after a run, which ends detached.
        if (!w)
            Preparar();
        Correr();
        EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
        EXPECT_EQ(ErrorDe(id), mensaje.left(tamano));
        EXPECT_EQ(EnOrigen(QString("select OCTET_LENGTH(RPEV_ERROR) from replica_eventos where RPEV_ID = %1").arg(id)),
                  std::vector<QStringList>{{QString::number(tamano)}});
        EXPECT_EQ(Pendientes(), QStringList{QString::number(id)});
        EXPECT_EQ(Filas("000001"), 0);
        Origen(QString("DELETE FROM replica_eventos WHERE RPEV_ID = %1;").arg(id));
        id += 2;
    }
}
