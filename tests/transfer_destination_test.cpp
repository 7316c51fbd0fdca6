// Invoice tables as the ERP's databases have them, met by copies,
// replacements and deletions: a copy that cannot be made leaves the
// destination's row as it was and names its invoice in the event, computed
// columns, columns named with reserved words, keys longer than their
// columns, and identical rows.
#include "transfer_fixture.h"

using namespace transfer;

namespace {

class TransferDestination : public TransferFixture {
protected:
    // The invoice table rebuilt with the given columns.
    static QString Tabla(const QString& columnas) {
        return "DROP TABLE FACTURAS_YUX;\nCREATE TABLE FACTURAS_YUX (" + columnas + ");\n";
    }

    // The window gone with its attachments, so that the tables can be
    // rebuilt between runs.
    void Cerrar() {
        delete w;
        w = nullptr;
        presenter.shown.clear();
    }

    // Every row of the destination's invoice table with its DB_KEY: a row
    // deleted and written again comes back under another key.
    std::vector<QStringList> FilasDestino() const {
        return EnDestino("select RDB$DB_KEY, t.* from FACTURAS_YUX t order by 2, 3");
    }
};

} // namespace

// A replacement that cannot be made leaves the destination's row byte for
// byte as it was, under the same key: everything the copy needs is settled
// before the deletion. The event stays pending with a message naming the
// invoice (and the column, when one is to blame).
TEST_F(TransferDestination, RefusedReplacementLeavesTheDestinationRowAsItWas) {
    struct Caso {
        const char* que;
        QString origen;  // the source's columns after the key
        QString valores; // the source row's values after the key
        QString destino; // the destination's columns after the key
        QString mensaje; // the stored message
        bool silencioso; // the run ends without a box
    };
    const QString clave = "PREF_PRE VARCHAR(4) NOT NULL, FACT_NUMERO VARCHAR(6) NOT NULL, ";
    const std::vector<Caso> casos = {
        {"amount past the destination's range", "V NUMERIC(18,2), NOTAS BLOB SUB_TYPE TEXT", "21474836.48, 'nuevo'",
         "V NUMERIC(9,2), NOTAS BLOB SUB_TYPE TEXT", "Factura FV 000001, columna V: Integer overflow", false},
        {"destination column missing at the source", "NOTAS BLOB SUB_TYPE TEXT", "'nuevo'",
         "V NUMERIC(9,2), NOTAS BLOB SUB_TYPE TEXT",
         "Factura FV 000001: La columna V de FACTURAS_YUX del destino no existe en el origen", false},
        {"text the destination's number column cannot take", "V VARCHAR(10), NOTAS BLOB SUB_TYPE TEXT",
         "'doce', 'nuevo'", "V NUMERIC(9,2), NOTAS BLOB SUB_TYPE TEXT", "Factura FV 000001, columna V: ", false},
        {"required column left empty", "V NUMERIC(9,2), NOTAS VARCHAR(10)", "1, NULL",
         "V NUMERIC(9,2), NOTAS VARCHAR(10) NOT NULL", "Field 'NOTAS' must have a value", true},
    };
    int id = 1;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        Cerrar();
        Origen(Tabla(clave + c.origen) + "DELETE FROM replica_eventos;\n" +
               "INSERT INTO FACTURAS_YUX VALUES ('FV', '000001', " + c.valores + ");\n" + EventoSql({.id = id}));
        Destino(Tabla(clave + c.destino) + "INSERT INTO FACTURAS_YUX VALUES ('FV', '000001', 12.5, 'viejo');\n");
        const auto antes = FilasDestino();
        ASSERT_EQ(antes.size(), 1u);
        Preparar();
        Correr();

        EXPECT_EQ(FilasDestino(), antes);
        EXPECT_EQ(Pendientes(), QStringList{QString::number(id)});
        const QString mensaje = ErrorDe(id);
        EXPECT_TRUE(mensaje.startsWith(c.mensaje)) << mensaje.toStdString();
        if (c.silencioso)
            EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
        else
            EXPECT_EQ(presenter.texts(), QStringList{"Se presento el siguiente error: " + mensaje});
        ++id;
    }
}

// A text longer than its destination column is refused like any write the
// destination refuses (the event keeps the message, the run goes on), and a
// replacement is refused before the deletion: the old row stays. Blanks past
// the column's end are no reason to refuse.
TEST_F(TransferDestination, TextLongerThanItsColumnKeepsTheOldRowAndTheRunGoesOn) {
    const QString clave = "PREF_PRE VARCHAR(4) NOT NULL, FACT_NUMERO VARCHAR(6) NOT NULL, ";
    Origen(Tabla(clave + "NOMBRE VARCHAR(20)") + "INSERT INTO FACTURAS_YUX VALUES ('FV', '000001', 'nombre largo');\n" +
           "INSERT INTO FACTURAS_YUX VALUES ('FV', '000002', 'corto     ');\n" + EventoSql({.id = 1}) +
           EventoSql({.id = 2, .numero = "000002", .horareg = "08:00:01"}));
    Destino(Tabla(clave + "NOMBRE VARCHAR(5)") + "INSERT INTO FACTURAS_YUX VALUES ('FV', '000001', 'viejo');\n" +
            "INSERT INTO FACTURAS_YUX VALUES ('FV', '000002', 'viejo');\n");
    const auto antes = FilasDestino();
    Preparar();
    Correr();

    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_EQ(Pendientes(), QStringList{"1"});
    EXPECT_EQ(ErrorDe(1), "Factura FV 000001, columna NOMBRE: string right truncation (expected length 5, actual 12)");
    const auto despues = FilasDestino();
    ASSERT_EQ(despues.size(), 2u);
    EXPECT_EQ(despues[0], antes[0]);
    EXPECT_EQ(despues[1].mid(1), (QStringList{"FV", "000002", "corto"}));
}

// A failure that ends the run stops at the same invoice on every run; with
// "No reintentar errores" the next run passes over it and sends the rest.
// The error list finds the blocking event by its message.
TEST_F(TransferDestination, BlockingInvoiceIsNamedAndPassedOverWithoutRetry) {
    Origen(Tabla("PREF_PRE VARCHAR(4) NOT NULL, FACT_NUMERO VARCHAR(6) NOT NULL, FACT_SUBTOTAL NUMERIC(18,2)") +
           "INSERT INTO FACTURAS_YUX VALUES ('FV', '000001', 1000000000);\n"
           "INSERT INTO FACTURAS_YUX VALUES ('FV', '000002', 10);\n" +
           EventoSql({.id = 1}) + EventoSql({.id = 2, .numero = "000002", .horareg = "08:00:01"}));
    Destino(Tabla("PREF_PRE VARCHAR(4) NOT NULL, FACT_NUMERO VARCHAR(6) NOT NULL, FACT_SUBTOTAL NUMERIC(9,2)"));
    Preparar();
    const QString mensaje = "Factura FV 000001, columna FACT_SUBTOTAL: Integer overflow";

    for (int vez = 0; vez < 2; ++vez) {
        SCOPED_TRACE(vez);
        presenter.shown.clear();
        Correr();
        EXPECT_EQ(presenter.texts(), QStringList{"Se presento el siguiente error: " + mensaje});
        EXPECT_EQ(Pendientes(), (QStringList{"1", "2"}));
        EXPECT_EQ(ErrorDe(1), mensaje);
    }
    EXPECT_EQ(LogResto("ERRORES.TXT"), QStringList(2, testsupport::ServerUser().toUpper() + "," + mensaje));
    // What the error list reads.
    EXPECT_EQ(EnOrigen("select RPEV_ID, RPEV_ERROR from replica_eventos where RPEV_TIPO = 236 and "
                       "RPEV_FECREP is null and RPEV_ERROR is not null"),
              (std::vector<QStringList>{{"1", mensaje}}));

    presenter.shown.clear();
    w->CkError->setChecked(true);
    Correr();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_EQ(Pendientes(), QStringList{"1"});
    EXPECT_EQ(ErrorDe(1), mensaje);
    EXPECT_EQ(EnDestino("select FACT_NUMERO, FACT_SUBTOTAL from FACTURAS_YUX"),
              (std::vector<QStringList>{{"000002", "10"}}));
}

// A computed column takes no value: left out when only the destination has
// it (here in the middle of the table) and when both sides have it, for a
// new invoice and for a replacement alike. It shows what the destination
// computes from the copied values.
TEST_F(TransferDestination, ComputedColumnsTakeNoValue) {
    const QString suma = "ALTER TABLE FACTURAS_YUX ADD FACT_TOTAL COMPUTED BY (FACT_SUBTOTAL + FACT_IVA);\n";
    Origen(suma + ReplicaCompaniaSql("DSB", site.serverText()) +
           "INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, FACT_CLIENTE, FACT_SUBTOTAL, FACT_IVA, FACT_ITEMS, "
           "FACT_NOTAS) VALUES ('FV', '000001', 'uno', 10.25, 1.5, 3, 'notas');\n"
           "INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, FACT_CLIENTE, FACT_SUBTOTAL, FACT_IVA, FACT_ITEMS) "
           "VALUES ('FV', '000002', 'dos', 2, 0.5, 4);\n" +
           EventoSql({.id = 1}) + EventoSql({.id = 2, .numero = "000002", .horareg = "08:00:01"}) +
           EventoSql({.id = 3, .compania = "DSB"}) +
           EventoSql({.id = 4, .numero = "000002", .compania = "DSB", .horareg = "08:00:01"}));
    // DST: the same computed column as the source. DSB: one of its own.
    Destino(suma + FacturaSql("FV", "000002", "viejo", 1));
    site.createDestination("DSB", "ALTER TABLE FACTURAS_YUX ADD FACT_DOBLE COMPUTED BY (FACT_ITEMS * 2);\n"
                                  "ALTER TABLE FACTURAS_YUX ALTER FACT_DOBLE POSITION 3;\n" +
                                      FacturaSql("FV", "000002", "viejo", 1));
    Preparar();
    Correr();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());

    const QString columnas = "PREF_PRE, FACT_NUMERO, FACT_FECHA, FACT_CLIENTE, FACT_CODCLI, FACT_SUBTOTAL, FACT_IVA, "
                             "FACT_TASA, FACT_ITEMS, FACT_REGISTRO, FACT_HORA, FACT_NOTAS";
    const auto origen = EnOrigen("select " + columnas + " from FACTURAS_YUX order by FACT_NUMERO");
    EXPECT_EQ(EnDestino("select " + columnas + " from FACTURAS_YUX order by FACT_NUMERO"), origen);
    EXPECT_EQ(testsupport::Rows(site.companyPath("DSB"), "select " + columnas +
                                                             " from FACTURAS_YUX order by "
                                                             "FACT_NUMERO"),
              origen);
    EXPECT_EQ(EnDestino("select FACT_TOTAL from FACTURAS_YUX order by FACT_NUMERO"),
              (std::vector<QStringList>{{"11.75"}, {"2.5"}}));
    EXPECT_EQ(testsupport::Rows(site.companyPath("DSB"), "select FACT_DOBLE from FACTURAS_YUX order by FACT_NUMERO"),
              (std::vector<QStringList>{{"6"}, {"8"}}));
}

// Columns named with reserved words go through a copy, a replacement and a
// deletion.
TEST_F(TransferDestination, ReservedWordColumnsThroughCopyReplacementAndDeletion) {
    const QString tabla = Tabla("PREF_PRE VARCHAR(4) NOT NULL, FACT_NUMERO VARCHAR(6) NOT NULL, \"DATE\" DATE, "
                                "\"ORDER\" INTEGER, \"USER\" VARCHAR(10), \"VALUE\" NUMERIC(15,2)");
    const QString fila = "INSERT INTO FACTURAS_YUX VALUES ('FV', '%1', '2024-02-29', %2, '%3', %4);\n";
    Origen(tabla + fila.arg("000001").arg(1).arg("nuevo").arg("10.50") +
           fila.arg("000002").arg(2).arg("nuevo").arg("20.75") + EventoSql({.id = 1}) +
           EventoSql({.id = 2, .numero = "000002", .horareg = "08:00:01"}) +
           EventoSql({.id = 3, .oper = "D", .numero = "000003", .horareg = "08:00:02"}));
    Destino(tabla + "INSERT INTO FACTURAS_YUX VALUES ('FV', '000002', '2020-01-01', 9, 'viejo', 1);\n" +
            fila.arg("000003").arg(3).arg("borrar").arg("3"));
    Preparar();
    Correr();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());
    const QString consulta = "select PREF_PRE, FACT_NUMERO, CAST(\"DATE\" AS VARCHAR(10)), \"ORDER\", \"USER\", "
                             "\"VALUE\" from FACTURAS_YUX order by FACT_NUMERO";
    EXPECT_EQ(EnDestino(consulta), EnOrigen(consulta));
    EXPECT_EQ(EnDestino(consulta).size(), 2u);
}

// A prefix or a number longer than its column matches no row, without an
// error: a copy is stamped with nothing copied, a deletion finds nothing,
// and the queue goes on. A key whose excess is only blanks fits.
TEST_F(TransferDestination, KeyLongerThanItsColumnMatchesNoRow) {
    const QString tabla = Tabla("PREF_PRE VARCHAR(2) NOT NULL, FACT_NUMERO VARCHAR(4) NOT NULL, "
                                "FACT_CLIENTE VARCHAR(10)");
    Origen(tabla + "INSERT INTO FACTURAS_YUX VALUES ('FV', '0001', 'nuevo');\n" +
           EventoSql({.id = 1, .pref = "FVX", .numero = "0001"}) +
           EventoSql({.id = 2, .pref = "FV", .numero = "000001", .horareg = "08:00:01"}) +
           EventoSql({.id = 3, .oper = "D", .pref = "FVX", .numero = "0001", .horareg = "08:00:02"}) +
           EventoSql({.id = 4, .oper = "D", .pref = "FV", .numero = "000001", .horareg = "08:00:03"}) +
           EventoSql({.id = 5, .pref = "FV  ", .numero = "0001", .horareg = "08:00:04"}));
    Destino(tabla + "INSERT INTO FACTURAS_YUX VALUES ('FV', '0001', 'viejo');\n");
    Preparar();
    Correr();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_TRUE(EnOrigen("select RPEV_ID from replica_eventos where RPEV_ERROR is not null").empty());
    // Events 1 to 4 touched nothing; event 5 replaced the row.
    EXPECT_EQ(EnDestino("select PREF_PRE, FACT_NUMERO, FACT_CLIENTE from FACTURAS_YUX"),
              (std::vector<QStringList>{{"FV", "0001", "nuevo"}}));
    EXPECT_EQ(LogResto("ENVIO.TXT").size(), 5);
}

// A deletion among identical destination rows deletes the first one read,
// and only it, and the event is stamped; a row alike in all but its blob is
// another row.
TEST_F(TransferDestination, DeletionAmongIdenticalRowsTakesOne) {
    const QString fila = "INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, FACT_CLIENTE, FACT_NOTAS) VALUES ('FV', "
                         "'000001', 'igual', '%1');\n";
    Destino(fila.arg("x") + fila.arg("x") + fila.arg("y"));
    Eventos({{.id = 1, .oper = "D"}});
    Preparar();
    Correr();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_EQ(ErrorDe(1), "<null>");
    EXPECT_EQ(EnDestino("select FACT_CLIENTE, FACT_NOTAS from FACTURAS_YUX order by FACT_NOTAS"),
              (std::vector<QStringList>{{"igual", "x"}, {"igual", "y"}}));
}
